target_sources(sources PRIVATE ${CMAKE_CURRENT_LIST_DIR}/djvu_factory.cc)
