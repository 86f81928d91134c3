// Marker segments. Lengths count from the length field on; every field is
// big-endian.
#include "codecs/jpx/detail/jpx_markers.h"

#include <cstdint>

namespace zendry::jpx {
namespace {

constexpr uint16_t kSoc = 0xFF4F, kSiz = 0xFF51, kCod = 0xFF52, kQcd = 0xFF5C, kQcc = 0xFF5D;
constexpr uint16_t kSot = 0xFF90, kSod = 0xFF93, kEoc = 0xFFD9;
constexpr uint8_t kGuardBits = 2;

// SPqcd/SPqcc without quantisation (T.800 A.6.4): the exponent of each
// band, LL first, then HL, LH, HH per level from the coarsest, in bits 3-7.
void PutExponents(int range_bits, int levels, ByteStream* out) {
  out->PutByte(static_cast<uint8_t>(range_bits << 3));
  for (int level = 0; level < levels; ++level) {
    out->PutByte(static_cast<uint8_t>((range_bits + 1) << 3));
    out->PutByte(static_cast<uint8_t>((range_bits + 1) << 3));
    out->PutByte(static_cast<uint8_t>((range_bits + 2) << 3));
  }
}

// SPqcd/SPqcc with scalar expounded quantisation: each band's step, in
// the order above, as two bytes.
void PutSteps(const JpxComponent& comp, ByteStream* out) {
  for (const JpxResolution& res : comp.resolutions) {
    for (int s = 0; s < res.subband_count; ++s) out->PutU16BE(res.subbands[s].step);
  }
}

bool SameSteps(const JpxComponent& a, const JpxComponent& b) {
  if (a.guard_bits != b.guard_bits || a.resolutions.size() != b.resolutions.size()) return false;
  for (size_t r = 0; r < a.resolutions.size(); ++r) {
    for (int s = 0; s < a.resolutions[r].subband_count; ++s) {
      if (a.resolutions[r].subbands[s].step != b.resolutions[r].subbands[s].step) return false;
    }
  }
  return true;
}

// QCD for component 0 and a QCC for each component whose steps differ.
void WriteQuantisation(const JpxImage& image, ByteStream* out) {
  const int bands = 1 + 3 * image.levels;
  const JpxComponent& first = image.components[0];
  out->PutU16BE(kQcd);
  out->PutU16BE(static_cast<uint16_t>(3 + 2 * bands));
  out->PutByte(static_cast<uint8_t>(first.guard_bits << 5 | 2));
  PutSteps(first, out);
  for (int c = 1; c < image.component_count; ++c) {
    const JpxComponent& comp = image.components[c];
    if (SameSteps(comp, first)) continue;
    out->PutU16BE(kQcc);
    out->PutU16BE(static_cast<uint16_t>(4 + 2 * bands));
    out->PutByte(static_cast<uint8_t>(c));
    out->PutByte(static_cast<uint8_t>(comp.guard_bits << 5 | 2));
    PutSteps(comp, out);
  }
}

}  // namespace

void WriteMainHeader(const JpxImage& image, ByteStream* out) {
  const int components = image.component_count;
  const uint32_t w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  out->PutU16BE(kSoc);

  out->PutU16BE(kSiz);
  out->PutU16BE(static_cast<uint16_t>(38 + 3 * components));
  out->PutU16BE(0);  // Rsiz: no restrictions claimed
  for (uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u}) out->PutU32BE(v);
  out->PutU16BE(static_cast<uint16_t>(components));
  for (int c = 0; c < components; ++c) {
    out->PutByte(0x07);  // unsigned, 8 bits
    out->PutByte(1);
    out->PutByte(1);
  }

  out->PutU16BE(kCod);
  out->PutU16BE(12);
  out->PutByte(0);  // Scod: default precincts, no SOP, no EPH
  out->PutByte(0);  // LRCP
  out->PutU16BE(1);
  out->PutByte(static_cast<uint8_t>(image.component_transform));
  out->PutByte(static_cast<uint8_t>(image.levels));
  out->PutByte(4);  // 64-sample code-blocks, written as exponent - 2
  out->PutByte(4);
  out->PutByte(0);                           // code-block style: no bypass, reset, termination, ...
  out->PutByte(image.irreversible ? 0 : 1);  // 9/7 irreversible or 5/3 reversible

  if (image.irreversible) {
    WriteQuantisation(image, out);
    return;
  }
  const int bands = 1 + 3 * image.levels;
  const int base = image.components[0].range_bits;
  out->PutU16BE(kQcd);
  out->PutU16BE(static_cast<uint16_t>(3 + bands));
  out->PutByte(kGuardBits << 5);
  PutExponents(base, image.levels, out);
  for (int c = 1; c < components; ++c) {
    if (image.components[c].range_bits == base) continue;
    out->PutU16BE(kQcc);
    out->PutU16BE(static_cast<uint16_t>(4 + bands));
    out->PutByte(static_cast<uint8_t>(c));
    out->PutByte(kGuardBits << 5);
    PutExponents(image.components[c].range_bits, image.levels, out);
  }
}

size_t BeginTile(ByteStream* out) {
  const size_t sot = out->Length();
  out->PutU16BE(kSot);
  out->PutU16BE(10);
  out->PutU16BE(0);  // Isot
  out->PutU32BE(0);  // Psot, patched by EndTile
  out->PutByte(0);   // TPsot
  out->PutByte(1);   // TNsot
  out->PutU16BE(kSod);
  return sot;
}

bool EndTile(ByteStream* out, size_t sot) {
  const uint64_t length = out->Length() - sot;
  if (length > UINT32_MAX || out->Failed()) return false;
  uint8_t* p = out->MutableData() + sot + 6;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return true;
}

void WriteEnd(ByteStream* out) {
  out->PutU16BE(kEoc);
}

}  // namespace zendry::jpx
