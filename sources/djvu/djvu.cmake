pkg_check_modules(DDJVU REQUIRED IMPORTED_TARGET ddjvuapi)
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/djvu_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/djvu_text.cc)
target_link_libraries(sources PRIVATE PkgConfig::DDJVU)
