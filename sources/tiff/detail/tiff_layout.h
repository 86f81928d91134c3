// The fields of a TIFF directory that choose how its page is read, shared by
// the reader and the JPEG stream assembly.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace zendry::tiff_detail {

// The fields of the current directory that choose a decoding path.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t bits = 1;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool has_photometric = false;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t extra = 0;
  uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
};

inline Layout ReadLayout(TIFF* tif) {
  Layout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  l.has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) != 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extra, &extra_types);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  l.tiled = TIFFIsTiled(tif) != 0;
  return l;
}

}  // namespace zendry::tiff_detail
