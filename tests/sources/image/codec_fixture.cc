/*
 * Builds noise pictures, encodes them as AVIF or JPEG XL bytes in memory, and works out the pixels
 * a decoder should give back. A test gets a FixtureImage from NoiseImage, passes it to
 * LosslessAvif or EncodeJxl, and compares the decoded page with what OverWhite and Oriented
 * compute from the same source. Both encoders return an empty vector on failure, so a caller can
 * check for that before decoding. Pixels stay 0xRRGGBB words until they are split into bytes for
 * an encoder.
 */
#include "tests/sources/image/codec_fixture.h"

#include <avif/avif.h>
#include <jxl/encode.h>

#include <memory>
#include <random>

namespace zendry::test {

namespace {

uint8_t Red(uint32_t v) {
  return static_cast<uint8_t>(v >> 16);
}
uint8_t Green(uint32_t v) {
  return static_cast<uint8_t>(v >> 8);
}
uint8_t Blue(uint32_t v) {
  return static_cast<uint8_t>(v);
}

// Interleaved samples as the encoders take them: grey or R, G, B, then A.
std::vector<uint8_t> Interleaved(const FixtureImage& image) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < image.picture.pixels.size(); ++i) {
    const uint32_t v = image.picture.pixels[i];
    if (image.grey) {
      out.push_back(Green(v));
    } else {
      out.insert(out.end(), {Red(v), Green(v), Blue(v)});
    }
    // Alpha is indexed by pixel, so a non-empty plane must be as long as the pixel list.
    if (!image.alpha.empty()) out.push_back(image.alpha[i]);
  }
  return out;
}

// These deleters let unique_ptr release library objects through the library's own destroy call, on
// the early returns as well.
struct AvifImageFree {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct AvifEncoderFree {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct JxlEncoderFree {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};

}  // namespace

// One draw is made per pixel whatever the flags, so a seed gives the same colours with and without
// alpha. Grey repeats the low byte: 0xAB times 0x010101 is 0xABABAB. The alpha ramp runs from 0 at
// the first pixel to 255 at the last and divides by the count less one, so it needs at least two
// pixels.
FixtureImage NoiseImage(int32_t width, int32_t height, bool grey, bool alpha, uint32_t seed) {
  FixtureImage image;
  image.grey = grey;
  image.picture.width = width;
  image.picture.height = height;
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < width * height; ++i) {
    const uint32_t v = rng() & 0xFFFFFF;
    image.picture.pixels.push_back(grey ? (v & 0xFF) * 0x010101u : v);
    if (alpha) image.alpha.push_back(static_cast<uint8_t>(i * 255 / (width * height - 1)));
  }
  return image;
}

std::vector<uint8_t> LosslessAvif(const FixtureImage& image, int irot, int imir) {
  const Picture& p = image.picture;
  std::unique_ptr<avifImage, AvifImageFree> yuv(
      avifImageCreate(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), 8,
                      image.grey ? AVIF_PIXEL_FORMAT_YUV400 : AVIF_PIXEL_FORMAT_YUV444));
  // AV1 allows the identity matrix with 4:4:4 only; grey needs none, as
  // every matrix maps R = G = B to Y alone.
  yuv->matrixCoefficients =
      image.grey ? AVIF_MATRIX_COEFFICIENTS_BT601 : AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  // Full range keeps the 256 sample values apart; limited range would squeeze them into fewer
  // codes and lose the exact round trip.
  yuv->yuvRange = AVIF_RANGE_FULL;
  if (irot) {
    yuv->transformFlags |= AVIF_TRANSFORM_IROT;
    yuv->irot.angle = static_cast<uint8_t>(irot);
  }
  // Mirror mode 0 is a real mirror, so "none" has to be negative, whereas a turn of 0 can simply
  // be left out.
  if (imir >= 0) {
    yuv->transformFlags |= AVIF_TRANSFORM_IMIR;
    yuv->imir.mode = static_cast<uint8_t>(imir);
  }
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const uint32_t v = p.pixels[i];
    rgba.insert(rgba.end(),
                {Red(v), Green(v), Blue(v), image.alpha.empty() ? uint8_t{255} : image.alpha[i]});
  }
  // This struct only points into `rgba`, which must stay alive and unresized until the conversion
  // is done.
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, yuv.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = rgba.data();
  rgb.rowBytes = static_cast<uint32_t>(p.width) * 4;
  if (avifImageRGBToYUV(yuv.get(), &rgb) != AVIF_RESULT_OK) return {};
  std::unique_ptr<avifEncoder, AvifEncoderFree> encoder(avifEncoderCreate());
  encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  encoder->speed = AVIF_SPEED_FASTEST;
  // The encoder allocates this buffer itself, so the bytes are copied out before it is freed.
  avifRWData out = AVIF_DATA_EMPTY;
  if (avifEncoderWrite(encoder.get(), yuv.get(), &out) != AVIF_RESULT_OK) return {};
  std::vector<uint8_t> bytes(out.data, out.data + out.size);
  avifRWDataFree(&out);
  return bytes;
}

std::vector<uint8_t> EncodeJxl(const FixtureImage& image, bool lossless, int orientation,
                               bool container) {
  std::unique_ptr<JxlEncoder, JxlEncoderFree> encoder(JxlEncoderCreate(nullptr));
  JxlEncoder* enc = encoder.get();
  if (container && JxlEncoderUseContainer(enc, JXL_TRUE) != JXL_ENC_SUCCESS) return {};
  const bool alpha = !image.alpha.empty();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(image.picture.width);
  info.ysize = static_cast<uint32_t>(image.picture.height);
  info.bits_per_sample = 8;
  info.num_color_channels = image.grey ? 1 : 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless needs the original colour profile kept; otherwise libjxl converts to XYB, which does
  // not give the samples back exactly.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  info.orientation = static_cast<JxlOrientation>(orientation);
  // The order matters to libjxl: basic info first, then the colour encoding, then the frame.
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return {};
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, image.grey ? JXL_TRUE : JXL_FALSE);
  if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) return {};
  // The settings belong to the encoder and are released with it.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (lossless) {
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  } else {
    JxlEncoderSetFrameDistance(settings, 1.0f);
  }
  const std::vector<uint8_t> samples = Interleaved(image);
  const JxlPixelFormat format{info.num_color_channels + info.num_extra_channels, JXL_TYPE_UINT8,
                              JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
      JXL_ENC_SUCCESS) {
    return {};
  }
  // Without closing the input the encoder would wait for more frames and not finish the file.
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> out(4096);
  size_t used = 0;
  // Doubles the buffer, 4096 to 8192 and on, while the encoder asks for room. `next` is worked out
  // afresh from `used` each round because resize may move the storage.
  for (;;) {
    uint8_t* next = out.data() + used;
    size_t room = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &room);
    used = static_cast<size_t>(next - out.data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return {};
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

Picture OverWhite(const FixtureImage& image) {
  Picture p = image.picture;
  if (image.alpha.empty()) return p;
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const uint32_t a = image.alpha[i];
    // Adding 127 before dividing rounds to nearest: c = 101 at a = 128 gives 45313 / 255 = 177.7,
    // hence 178, where plain division would give 177. Alpha 0 gives 255 and alpha 255 gives c
    // unchanged.
    auto over = [&](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    const uint32_t v = p.pixels[i];
    p.pixels[i] = over(Red(v)) << 16 | over(Green(v)) << 8 | over(Blue(v));
  }
  return p;
}

Picture Oriented(const Picture& stored, int orientation) {
  // 5 to 8 transpose first; then 2, 3, 4 and 6, 7, 8 flip as 2 to 4 do
  // (6 is a transpose flipped left to right: a clockwise quarter turn).
  Picture p = stored;
  if (orientation >= 5) {
    p.width = stored.height;
    p.height = stored.width;
    // Width and height are swapped already, so the loops run over the new shape; the pixel count,
    // and with it the buffer size, is the same.
    for (int32_t y = 0; y < p.height; ++y) {
      for (int32_t x = 0; x < p.width; ++x) p.pixels[y * p.width + x] = stored.At(y, x);
    }
  }
  // Indexed by the orientation itself; entry 0 is filler, as values start at 1.
  static constexpr bool kFlipX[9] = {false, false, true, true, false, false, true, true, false};
  static constexpr bool kFlipY[9] = {false, false, false, true, true, false, false, true, true};
  // The flip reads from a copy, since writing in place would overwrite pixels still to be read.
  const Picture t = p;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      p.pixels[y * p.width + x] = t.At(kFlipX[orientation] ? p.width - 1 - x : x,
                                       kFlipY[orientation] ? p.height - 1 - y : y);
    }
  }
  return p;
}

}  // namespace zendry::test
