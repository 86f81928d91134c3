find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/image_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_decoders.cc
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/png_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/gif_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/webp_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/bmp_decoder.cc
)
target_link_libraries(sources PRIVATE JPEG::JPEG PNG::PNG GIF::GIF PkgConfig::WEBP)
