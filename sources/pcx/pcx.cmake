target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pcx_header.cc
  ${CMAKE_CURRENT_LIST_DIR}/pcx_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/dcx_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/pcx_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/pcx_factory.cc)
