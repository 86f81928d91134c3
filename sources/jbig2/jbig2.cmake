target_sources(sources PRIVATE ${CMAKE_CURRENT_LIST_DIR}/jbig2_factory.cc)
