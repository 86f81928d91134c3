pkg_check_modules(DDJVU REQUIRED IMPORTED_TARGET ddjvuapi)
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bzz_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_chunks.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_components.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_text_zones.cc
  ${CMAKE_CURRENT_LIST_DIR}/zp_decoder.cc)
target_link_libraries(sources PRIVATE PkgConfig::DDJVU)
