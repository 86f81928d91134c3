pkg_check_modules(JBIG2DEC REQUIRED IMPORTED_TARGET jbig2dec)
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jbig2_segment_walk.cc
  ${CMAKE_CURRENT_LIST_DIR}/jbig2_stream_index.cc
  ${CMAKE_CURRENT_LIST_DIR}/jbig2_page_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/jbig2_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/jbig2_factory.cc)
target_link_libraries(sources PRIVATE PkgConfig::JBIG2DEC)
