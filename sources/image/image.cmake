find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
# Global, so that tests can make fixtures with the libraries' own encoders.
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET GLOBAL libavif)
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET GLOBAL libjxl)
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
  ${CMAKE_CURRENT_LIST_DIR}/avif_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/jxl_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/tiff_memory_decoder.cc
)
# TIFF::TIFF is linked in sources/CMakeLists.txt.
target_link_libraries(sources PRIVATE JPEG::JPEG PNG::PNG GIF::GIF PkgConfig::WEBP PkgConfig::AVIF
                      PkgConfig::JXL)
