target_sources(sources PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_factory.cc)
