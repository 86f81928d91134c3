#include "tests/sources/archive/rar_fixture.h"

namespace zendry::test {

namespace {

uint32_t Crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

uint32_t Crc32(const std::vector<uint8_t>& v) {
  return Crc32(v.data(), v.size());
}

void Le(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void Vint(std::vector<uint8_t>* out, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out->push_back(b);
  } while (v);
}

// A RAR 4 block: its CRC is the low half of the CRC-32 of the rest.
void Rar4Block(std::vector<uint8_t>* out, const std::vector<uint8_t>& rest) {
  Le(out, Crc32(rest) & 0xFFFF, 2);
  out->insert(out->end(), rest.begin(), rest.end());
}

// A RAR 5 header: CRC-32 of the size field and the header that follows it.
void Rar5Header(std::vector<uint8_t>* out, const std::vector<uint8_t>& header) {
  std::vector<uint8_t> sized;
  Vint(&sized, header.size());
  sized.insert(sized.end(), header.begin(), header.end());
  Le(out, Crc32(sized), 4);
  out->insert(out->end(), sized.begin(), sized.end());
}

}  // namespace

std::vector<uint8_t> StoredRar4(const RarEntries& entries) {
  std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  Rar4Block(&out, {0x73, 0x00, 0x00, 13, 0x00, 0, 0, 0, 0, 0, 0});
  for (const auto& [name, data] : entries) {
    std::vector<uint8_t> h = {0x74};
    Le(&h, 0x8000, 2);            // flags: a data area follows
    Le(&h, 32 + name.size(), 2);  // header size
    Le(&h, data.size(), 4);       // packed size
    Le(&h, data.size(), 4);       // unpacked size
    h.push_back(3);               // host: Unix
    Le(&h, Crc32(data), 4);       // data CRC
    Le(&h, 0x50210000u, 4);       // 2020-01-01, DOS time
    h.push_back(20);              // version needed
    h.push_back(0x30);            // method: store
    Le(&h, name.size(), 2);
    Le(&h, 0100644, 4);  // Unix mode of a regular file
    h.insert(h.end(), name.begin(), name.end());
    Rar4Block(&out, h);
    out.insert(out.end(), data.begin(), data.end());
  }
  Rar4Block(&out, {0x7B, 0x00, 0x40, 7, 0x00});
  return out;
}

std::vector<uint8_t> StoredRar5(const RarEntries& entries) {
  std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  Rar5Header(&out, {1, 0, 0});  // main header: no flags
  for (const auto& [name, data] : entries) {
    std::vector<uint8_t> h;
    Vint(&h, 2);            // file header
    Vint(&h, 0x02);         // a data area follows
    Vint(&h, data.size());  // its size
    Vint(&h, 0x04);         // file flags: data CRC present
    Vint(&h, data.size());  // unpacked size
    Vint(&h, 0100644);      // attributes: Unix mode of a regular file
    Le(&h, Crc32(data), 4);
    Vint(&h, 0);  // compression: version 0, stored
    Vint(&h, 1);  // host: Unix
    Vint(&h, name.size());
    h.insert(h.end(), name.begin(), name.end());
    Rar5Header(&out, h);
    out.insert(out.end(), data.begin(), data.end());
  }
  Rar5Header(&out, {5, 0, 0});  // end of archive
  return out;
}

}  // namespace zendry::test
