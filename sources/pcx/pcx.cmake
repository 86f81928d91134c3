target_sources(sources PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pcx_factory.cc)
