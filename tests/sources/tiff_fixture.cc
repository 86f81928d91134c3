/*
 * Builds small little-endian TIFF files in memory and writes them out in one go. The entry makers
 * turn values into bytes with a type and a count, and WriteTiff lays out strip, long values and
 * directory page by page, linking each directory to the next. WriteTinyPages is a compact variant
 * for files with very many pages, which all share one row of zero bytes.
 */
#include "tests/sources/tiff_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace zendry::test {

namespace {

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(v & 0xFF);
  out->push_back(v >> 8);
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((v >> (8 * i)) & 0xFF);
}

// Overwrites four bytes that must already be there; it does not grow the buffer.
void Patch32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

TiffEntry Short(uint16_t tag, std::vector<uint16_t> values) {
  // The count is in values, not bytes: three SHORTs have count 3 and take 6 bytes.
  TiffEntry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
  for (uint16_t v : values) Put16(&e.bytes, v);
  return e;
}

TiffEntry Long(uint16_t tag, uint32_t value) {
  TiffEntry e{tag, 4, 1, {}};
  Put32(&e.bytes, value);
  return e;
}

TiffEntry Longs(uint16_t tag, std::vector<uint32_t> values) {
  TiffEntry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
  for (uint32_t v : values) Put32(&e.bytes, v);
  return e;
}

TiffEntry Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  TiffEntry e{tag, 5, 1, {}};
  Put32(&e.bytes, numerator);
  Put32(&e.bytes, denominator);
  return e;
}

TiffEntry SignedRational(uint16_t tag, int32_t numerator, int32_t denominator) {
  TiffEntry e = Rational(tag, static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator));
  // Same eight bytes as the unsigned form, since the casts keep the bit pattern; only the type
  // code differs.
  e.type = 10;
  return e;
}

TiffEntry Float(uint16_t tag, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  TiffEntry e{tag, 11, 1, {}};
  Put32(&e.bytes, bits);
  return e;
}

bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  size_t link = 4;  // where the offset of the next directory goes
  for (const TiffPage& page : pages) {
    // TIFF wants offsets to be even, so a zero byte is added wherever the next item would start at
    // an odd one.
    if (out.size() % 2) out.push_back(0);
    const uint32_t strip_at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), page.strip.begin(), page.strip.end());
    if (out.size() % 2) out.push_back(0);

    // A map keeps the tags in ascending order, as a TIFF directory requires, and lets the page's
    // own entries replace the defaults below, even with wrong values on purpose.
    std::map<uint16_t, TiffEntry> tags;
    tags[256] = Long(256, page.width);
    tags[257] = Long(257, page.height);
    // Round brackets matter: 3 samples of 8 bits give {8, 8, 8}, not {3, 8}.
    tags[258] = Short(258, std::vector<uint16_t>(page.samples, page.bits));
    tags[259] = Short(259, {1});
    tags[262] = Short(262, {page.photometric});
    tags[273] = Long(273, strip_at);
    tags[277] = Short(277, {page.samples});
    tags[278] = Long(278, page.height);
    tags[279] = Long(279, static_cast<uint32_t>(page.strip.size()));
    for (const TiffEntry& e : page.tags) tags[e.tag] = e;

    // Values that do not fit in an entry go before the directory.
    std::map<uint16_t, uint32_t> value_at;
    for (const auto& [tag, e] : tags) {
      // An entry has four bytes for its value. Two SHORTs fit; three need 6 bytes, so the entry
      // holds their offset instead.
      if (e.bytes.size() > 4) {
        value_at[tag] = static_cast<uint32_t>(out.size());
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        if (out.size() % 2) out.push_back(0);
      }
    }
    Patch32(&out, link, static_cast<uint32_t>(out.size()));
    Put16(&out, static_cast<uint16_t>(tags.size()));
    for (const auto& [tag, e] : tags) {
      Put16(&out, tag);
      Put16(&out, e.type);
      Put32(&out, e.count);
      if (e.bytes.size() > 4) {
        Put32(&out, value_at[tag]);
      } else {
        std::vector<uint8_t> inline_value = e.bytes;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      }
    }
    // The zero written here ends the chain unless another page follows and patches its directory's
    // offset over it.
    link = out.size();
    Put32(&out, 0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose comes first so that the file is closed even after a short write; it can also report a
  // late write error.
  return std::fclose(f) == 0 && ok;
}

bool WriteTinyPages(const std::string& path, const std::vector<uint32_t>& widths) {
  // Every page's row comes from the same zero bytes after the header.
  uint32_t widest = 1;
  for (uint32_t w : widths) widest = std::max(widest, w);
  const uint32_t row_at = 8, row_bytes = (widest + 7) / 8;
  const uint32_t first = row_at + row_bytes + row_bytes % 2;
  // Entry count, five 12-byte entries and the link: 66 bytes. This is even, so directories stay on
  // even offsets when packed back to back.
  constexpr uint32_t kDirectoryBytes = 2 + 5 * 12 + 4;
  std::vector<uint8_t> out;
  out.reserve(first + widths.size() * kDirectoryBytes);
  out = {'I', 'I', 42, 0};
  Put32(&out, widths.empty() ? 0 : first);
  out.resize(first, 0);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    Put16(&out, tag);
    Put16(&out, type);
    Put32(&out, 1);
    Put32(&out, value);  // a SHORT sits in the low half, little-endian
  };
  for (size_t i = 0; i < widths.size(); ++i) {
    const uint32_t at = static_cast<uint32_t>(out.size());
    // Bit depth, samples per pixel and compression are left out, so TIFF's defaults apply: one
    // bit, one sample, uncompressed.
    Put16(&out, 5);
    entry(256, 4, widths[i]);
    entry(257, 3, 1);
    entry(262, 3, 0);  // min-is-white: the zero row is white
    entry(273, 4, row_at);
    entry(279, 4, (widths[i] + 7) / 8);
    Put32(&out, i + 1 < widths.size() ? at + kDirectoryBytes : 0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace zendry::test
