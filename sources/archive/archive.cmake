target_sources(sources PRIVATE ${CMAKE_CURRENT_LIST_DIR}/archive_factory.cc)
