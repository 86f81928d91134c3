# target_sources(sources PRIVATE ...) and target_link_libraries(sources PRIVATE ...) for this reader
