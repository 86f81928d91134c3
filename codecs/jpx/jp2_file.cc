// Boxes as ISO/IEC 15444-1 Annex I lays them out; 85 bytes before the
// stream.
#include "codecs/jpx/jp2_file.h"

#include <cstdint>

#include "common/byte_stream.h"
#include "common/fail.h"

namespace zendry {
namespace {

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct StreamSize {
  uint32_t width = 0, height = 0;
  uint16_t components = 0;
  uint8_t depth_code = 0;  // Ssiz: bits − 1, bit 7 for signed
};

// SIZ follows SOC directly (the standard requires it): FF4F FF51 Lsiz
// Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz {Ssiz XRsiz YRsiz}.
bool ReadSiz(const uint8_t* p, size_t n, StreamSize* out) {
  if (n < 2 + 2 + 38 + 2 + 3 || p[0] != 0xFF || p[1] != 0x4F || p[2] != 0xFF || p[3] != 0x51) {
    return false;
  }
  const size_t lsiz = size_t{p[4]} << 8 | p[5];
  const uint32_t x = U32(p + 8), y = U32(p + 12), x0 = U32(p + 16), y0 = U32(p + 20);
  const uint16_t c = static_cast<uint16_t>(p[40] << 8 | p[41]);
  if (x <= x0 || y <= y0 || (c != 1 && c != 3) || lsiz != 38 + 3u * c || 4 + lsiz > n) return false;
  for (uint16_t i = 1; i < c; ++i) {
    if (p[42 + 3 * i] != p[42]) return false;  // one depth for every component
  }
  out->width = x - x0;
  out->height = y - y0;
  out->components = c;
  out->depth_code = p[42];
  return true;
}

void PutType(ByteStream* s, const char (&type)[5]) {
  s->PutBytes(type, 4);
}

// WrapInJp2File inside its allocation border.
bool WrapFile(const ByteBlock& codestream, Ref<ByteBlock>* result, std::string* error) {
  StreamSize siz;
  if (!codestream.HasData() || !ReadSiz(codestream.Data(), codestream.Size(), &siz)) {
    return Fail(error, "the JPEG 2000 code stream has no sound SIZ marker");
  }
  const uint64_t stream_box = 8 + uint64_t{codestream.Size()};
  if (stream_box > UINT32_MAX) {
    return Fail(error, "the JPEG 2000 code stream is too large for a JP2 box");
  }
  auto s = MakeRef<ByteStream>();
  if (!s || !s->Reserve(85 + codestream.Size())) return Fail(error, kOutOfMemory);
  s->PutU32BE(12);
  PutType(s.get(), "jP  ");
  s->PutU32BE(0x0D0A870A);

  s->PutU32BE(20);
  PutType(s.get(), "ftyp");
  PutType(s.get(), "jp2 ");  // brand
  s->PutU32BE(0);            // minor version
  PutType(s.get(), "jp2 ");  // compatible with

  s->PutU32BE(8 + 22 + 15);
  PutType(s.get(), "jp2h");
  s->PutU32BE(22);
  PutType(s.get(), "ihdr");
  s->PutU32BE(siz.height);
  s->PutU32BE(siz.width);
  s->PutU16BE(siz.components);
  s->PutByte(siz.depth_code);
  s->PutByte(7);  // compression: JPEG 2000
  s->PutByte(0);  // colour space known
  s->PutByte(0);  // no intellectual property box
  s->PutU32BE(15);
  PutType(s.get(), "colr");
  s->PutByte(1);                               // enumerated colour space
  s->PutByte(0);                               // precedence
  s->PutByte(0);                               // approximation
  s->PutU32BE(siz.components == 3 ? 16 : 17);  // sRGB : greyscale

  s->PutU32BE(static_cast<uint32_t>(stream_box));
  PutType(s.get(), "jp2c");
  s->PutBytes(codestream.Data(), codestream.Size());
  if (s->Failed()) return Fail(error, kOutOfMemory);
  Ref<ByteBlock> block = s->DetachBlock();
  if (!block) return Fail(error, kOutOfMemory);
  *result = std::move(block);
  return true;
}

}  // namespace

bool WrapInJp2File(const ByteBlock& codestream, Ref<ByteBlock>* result, std::string* error) {
  if (!result) return Fail(error, "no place for the result");
  return FailOnOutOfMemory(error, [&] { return WrapFile(codestream, result, error); });
}

}  // namespace zendry
