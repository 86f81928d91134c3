// A PDF reader decodes a DCTDecode stream with its own JPEG decoder and
// takes the colour transform from the Adobe marker when there is one, else
// from the component count. So a stream is passed through only when that
// leads to the same pixels as our decoder: Huffman coding of 8-bit samples
// (every reader has it), no EXIF orientation (a PDF image has none), RGB
// stored without a marker refused (readers would take it for YCbCr), and no
// damage (our decoder pads a truncated stream; readers differ in what they
// show).
#include "sources/image/jpeg_source.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "sources/image/image_decode_util.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace zendry {
namespace {

uint32_t Be16(const uint8_t* p) {
  return uint32_t{p[0]} << 8 | p[1];
}

struct Markers {
  int frame = -1;  // SOF marker, 0xC0..0xCF; −1 when none was seen
  int frames = 0;
  uint32_t precision = 0, width = 0, height = 0, components = 0;
  uint8_t ids[4] = {};
  bool jfif = false;
  bool adobe = false;
  int orientation = 1;
};

// The marker segments up to the first scan; false when they do not parse.
bool ReadMarkers(const uint8_t* d, size_t n, Markers* m) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return false;
    const uint8_t code = d[at + 1];
    if (code == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t len = Be16(d + at + 2);
    if (len < 2 || at + 2 + len > n) return false;
    const uint8_t* seg = d + at + 4;
    const size_t seg_len = len - 2;
    if (code == 0xDA) return true;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      ++m->frames;
      m->frame = code;
      if (seg_len < 6) return false;
      m->precision = seg[0];
      m->height = Be16(seg + 1);
      m->width = Be16(seg + 3);
      m->components = seg[5];
      if (seg_len < 6 + size_t{m->components} * 3) return false;
      for (uint32_t i = 0; i < m->components && i < 4; ++i) m->ids[i] = seg[6 + i * 3];
    } else if (code == 0xE0 && seg_len >= 5 && std::equal(seg, seg + 5, "JFIF")) {
      m->jfif = true;
    } else if (code == 0xE1 && seg_len >= 6 && std::equal(seg, seg + 6, "Exif\0")) {
      m->orientation = image_detail::ExifOrientation(seg + 6, seg_len - 6);
    } else if (code == 0xEE && seg_len >= 12 && std::equal(seg, seg + 5, "Adobe")) {
      m->adobe = true;
    }
    at += 2 + len;
  }
  return false;
}

struct Checker {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jmp_buf jump;
  int warnings;
};

void OnError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<Checker*>(cinfo->client_data)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<Checker*>(cinfo->client_data)->warnings;
}

void OnOutput(j_common_ptr) {}

// Decodes at 1/8 scale, scanline by scanline into one small row; true when
// libjpeg finished without an error or a warning.
bool DecodesCleanly(Checker* k, const uint8_t* data, size_t size) {
  jpeg_decompress_struct& c = k->cinfo;
  c.err = jpeg_std_error(&k->err);
  k->err.error_exit = OnError;
  k->err.emit_message = OnMessage;
  k->err.output_message = OnOutput;
  k->warnings = 0;
  jpeg_create_decompress(&c);
  c.client_data = k;
  if (setjmp(k->jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  c.mem->max_memory_to_use = 1L << 30;
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  jpeg_read_header(&c, TRUE);
  c.scale_num = 1;
  c.scale_denom = 8;
  c.dct_method = JDCT_IFAST;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  const size_t row_bytes = size_t{c.output_width} * static_cast<size_t>(c.output_components);
  JSAMPROW row = static_cast<JSAMPROW>(
      (*c.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, row_bytes));
  while (c.output_scanline < c.output_height) {
    if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return k->warnings == 0;
}

}  // namespace

bool InspectSourceJpeg(const uint8_t* data, size_t size, SourceJpeg* out, std::string* why) {
  Markers m;
  if (!ReadMarkers(data, size, &m) || m.frames != 1) {
    *why = "the JPEG markers do not parse";
    return false;
  }
  if (m.frame != 0xC0 && m.frame != 0xC1 && m.frame != 0xC2) {
    *why = "not a Huffman-coded baseline or progressive JPEG";
    return false;
  }
  if (m.precision != 8 || m.width == 0 || m.height == 0 ||
      (m.components != 1 && m.components != 3 && m.components != 4)) {
    *why = "an unusual JPEG frame";
    return false;
  }
  if (m.orientation != 1) {
    *why = "the JPEG carries an EXIF orientation";
    return false;
  }
  if (m.components == 3 && !m.jfif && !m.adobe && m.ids[0] == 'R' && m.ids[1] == 'G' &&
      m.ids[2] == 'B') {
    *why = "RGB samples without a marker that says so";
    return false;
  }
  Checker checker{};
  if (!DecodesCleanly(&checker, data, size)) {
    *why = "the JPEG is damaged";
    return false;
  }
  out->width = static_cast<int32_t>(m.width);
  out->height = static_cast<int32_t>(m.height);
  out->components = static_cast<int32_t>(m.components);
  out->inverted = m.components == 4 && m.adobe;
  return true;
}

}  // namespace zendry
