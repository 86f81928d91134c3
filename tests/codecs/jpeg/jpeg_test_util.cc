/*
 * Gives encoder tests a round trip: a seeded picture is laid out as a page image, encoded, and
 * decoded by libjpeg into a Picture that can be compared with its source by signal-to-noise ratio.
 * A second path encodes the same Picture with libjpeg itself, which gives bytes to compare with.
 * Decode turns libjpeg's fatal errors into a returned message by jumping out of the library. The
 * marker reader works on the bytes alone, without libjpeg.
 */
#include "jpeg_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include "codecs/jpeg/jpeg_encoder.h"

extern "C" {
#include <jpeglib.h>
}

namespace zendry::jpeg_test {

// One generator feeds the phase, the strokes and then the noise of every sample in row order, so
// adding or moving a draw changes everything after it for a given seed.
Picture MakeScanPicture(int width, int height, int channels, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.samples.resize(static_cast<size_t>(width) * height * channels);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 4.0);
  const double phase = (rng() % 1000) / 100.0;
  // A few dark strokes and one sharp-edged coloured box, placed by the seed.
  struct Box {
    int x0, y0, x1, y1;
  };
  std::vector<Box> strokes;
  for (int i = 0; i < 12; ++i) {
    const int x0 = rng() % (width + 1), y0 = rng() % (height + 1);
    const int horizontal = rng() % 2;
    // For a width of 100 a horizontal stroke is 1 to 51 pixels long. It may start on or run past
    // the edge; the per-pixel test below clips it.
    const int len = 1 + rng() % (1 + (horizontal ? width : height) / 2);
    const int thick = 1 + rng() % 3;
    strokes.push_back(horizontal ? Box{x0, y0, x0 + len, y0 + thick}
                                 : Box{x0, y0, x0 + thick, y0 + len});
  }
  // The + 1 keeps the box at least one pixel wide and high: a 1x1 picture gets 0..1 both ways, and
  // 67x41 gets x 16..39, y 13..24, ends excluded.
  const Box box{width / 4, height / 3, width / 4 + width / 3 + 1, height / 3 + height / 4 + 1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double base[3];
      for (int c = 0; c < 3; ++c) {
        base[c] = 200 + 40 * std::sin(phase + (x * (c + 1)) / 97.0 + y / 131.0) -
                  30.0 * y / (height + 1) * (c == 2);
      }
      bool dark = false;
      for (const Box& s : strokes) dark |= x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
      const bool in_box = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
      uint8_t* px = p.At(x, y);
      for (int c = 0; c < channels; ++c) {
        // Later layers win: the box replaces the gradient, a stroke replaces the box, and noise
        // goes over all of them.
        double v = channels == 1 ? (base[0] + base[1] + base[2]) / 3 : base[c];
        if (in_box) v = channels == 1 ? 90 : (c == 0 ? 220 : c == 1 ? 40 : 60);
        if (dark) v = 25;
        v += noise(rng);
        // Clamped before the cast, because noise can push a value outside 0..255 and the byte
        // would wrap.
        px[c] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
    }
  }
  return p;
}

// Walks the picture as seen and computes where each pixel is stored. With kRightToLeft and width
// 4, x = 0 lands in stored column 3. A three-channel picture needs a kind of at least three bytes
// per pixel, since the colour branch writes three.
Ref<PageImage> ToPageImage(const Picture& picture, PageKind kind, int32_t flags, int padding) {
  Ref<PageImage> image = MakeRef<PageImage>();
  const int bpp = BytesPerPixel(kind);
  image->SetKind(kind);
  image->SetWidth(picture.width);
  image->SetHeight(picture.height);
  image->SetFlags(flags);
  image->SetStride(picture.width * bpp + padding);
  std::string error;
  EXPECT_TRUE(image->Allocate(&error)) << error;
  for (int y = 0; y < picture.height; ++y) {
    const int stored_y = (flags & kBottomUp) ? picture.height - 1 - y : y;
    uint8_t* row = image->Row(stored_y);
    for (int x = 0; x < picture.width; ++x) {
      const int stored_x = (flags & kRightToLeft) ? picture.width - 1 - x : x;
      uint8_t* out = row + stored_x * bpp;
      const uint8_t* in = picture.At(x, y);
      if (picture.channels == 1) {
        std::memset(out, in[0], bpp == 1 ? 1 : 3);
      } else {
        // Picture holds red first, the page image blue first.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      if (bpp == 4) out[3] = static_cast<uint8_t>(x * 7 + y);  // ignored byte: junk
    }
    // Non-zero filler, so code that steps by width instead of stride picks up visible junk.
    for (int i = 0; i < padding; ++i) row[picture.width * bpp + i] = static_cast<uint8_t>(0xA5 + i);
  }
  return image;
}

std::vector<uint8_t> Encode(const PageImage& image, float quality) {
  Ref<ByteBlock> block;
  std::string error;
  const bool ok = JpegEncoder::Encode(image, quality, &block, &error);
  EXPECT_TRUE(ok) << error;
  if (!ok || !block) return {};
  // The caller must hold the only reference once the encoder has returned.
  EXPECT_EQ(block->RefCountForTesting(), 1);
  return std::vector<uint8_t>(block->Data(), block->Data() + block->Size());
}

namespace {

// `base` has to stay the first member: the callbacks get a jpeg_error_mgr pointer and cast it back
// to this struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires error_exit not to return, so this jumps to the setjmp in Decode after saving
// the text.
void OnError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, err->message);
  std::longjmp(err->jump, 1);
}

// Negative levels are libjpeg's warnings; trace messages, from 0 up, are dropped.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(info->err)->warnings;
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& jpeg) {
  Decoded out;
  jpeg_decompress_struct info;
  ErrorManager err;
  // jpeg_std_error fills in every handler, so the two overrides must follow it, and all must be in
  // place before jpeg_create_decompress, which can already report an error.
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    out.error = err.message;
    jpeg_destroy_decompress(&info);
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header sets the decoding defaults, so these choices belong between it and
  // jpeg_start_decompress.
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&info);
  Picture& p = out.picture;
  p.width = static_cast<int>(info.output_width);
  p.height = static_cast<int>(info.output_height);
  p.channels = info.output_components;
  p.samples.resize(static_cast<size_t>(p.width) * p.height * p.channels);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = p.At(0, static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Read after jpeg_finish_decompress, which reads on to the end of the image and can still warn.
  out.warnings = err.warnings;
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

std::vector<uint8_t> ReferenceEncode(const Picture& picture, int quality) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates one with malloc and enlarges it as needed. The final
  // pointer and size are stored by jpeg_finish_compress, so they are read only after it, and the
  // buffer is released with free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.channels;
  info.in_color_space = picture.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space to be set already, and overwrites the other parameters, so quality, DCT
  // and sampling come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = TRUE;
  if (picture.channels == 3) {
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
      info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(picture.At(0, static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Returns 0 when the sample counts differ or are zero, and 99 for identical samples, where the
// division would be by zero. If every sample is off by 1, the result is 10 * log10(65025), about
// 48.1 dB.
double Psnr(const Picture& a, const Picture& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const double d = double(a.samples[i]) - double(b.samples[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * a.samples.size() / sum);
}

// Both outputs are cleared first and may be partly filled when the result is false.
bool ParseSegments(const std::vector<uint8_t>& jpeg, std::vector<Segment>* segments,
                   std::vector<uint8_t>* scan) {
  segments->clear();
  scan->clear();
  size_t i = 0;
  auto need = [&](size_t n) { return i + n <= jpeg.size(); };
  if (!need(2) || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  segments->push_back({0xD8, 0, {}});
  i = 2;
  for (;;) {
    if (!need(4) || jpeg[i] != 0xFF) return false;
    Segment s;
    s.marker = jpeg[i + 1];
    s.offset = i;
    // The length counts its own two bytes but not the marker: FF DB 00 43 means 67, so a body of
    // 65 bytes and a step of 69.
    const size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
    if (length < 2 || !need(2 + length)) return false;
    s.body.assign(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length);
    i += 2 + length;
    segments->push_back(s);
    if (s.marker == 0xDA) break;
  }
  // Entropy-coded data runs to the first 0xFF not followed by 0x00.
  const size_t start = i;
  while (need(2) && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0x00)) i += jpeg[i] == 0xFF ? 2 : 1;
  if (!need(2)) return false;
  // Stuffed 0x00 bytes are kept in the scan. Only EOI as the very last two bytes is accepted next,
  // so restart markers, a second scan or trailing bytes give false.
  scan->assign(jpeg.begin() + start, jpeg.begin() + i);
  if (jpeg[i + 1] != 0xD9 || i + 2 != jpeg.size()) return false;
  segments->push_back({0xD9, i, {}});
  return true;
}

}  // namespace zendry::jpeg_test
