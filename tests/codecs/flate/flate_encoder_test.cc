// Every stream our encoder writes inflates, through zlib, to exactly its
// input, at both levels; its size stays within the bound and near zlib's.
#include "codecs/flate/flate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zendry {
namespace {

using Bytes = std::vector<uint8_t>;

// zlib's inflate of a whole stream; false with the message when it refuses
// the stream, leaves bytes after its end, or gives other than `size` bytes.
bool Inflate(const Bytes& stream, size_t size, Bytes* out, std::string* why) {
  out->assign(size + 1, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = inflate(&z, Z_FINISH);
  *why = z.msg ? z.msg : std::to_string(rc);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
  out->resize(z.total_out);
  inflateEnd(&z);
  return ok;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

Bytes Text(size_t n) {
  static const char kWords[] =
      "BT 3 Tr /F0 1 Tf 100 Tz 12.5 0 0 12.5 72 700 Tm <0001000200030004> Tj "
      "the quick brown fox jumps over the lazy dog 0.24 0 0 0.24 ";
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n) {
    const size_t at = rng() % (sizeof kWords - 20);
    b.insert(b.end(), kWords + at, kWords + at + 1 + rng() % 19);
  }
  b.resize(n);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Cases() {
  const Bytes window = Random(32768, 3);
  const Bytes past = Random(32769, 4);
  Bytes mixed;
  std::mt19937 rng(11);
  while (mixed.size() < (1 << 20)) {
    const Bytes part = rng() % 3 == 0 ? Random(rng() % 5000, rng()) : Text(rng() % 20000);
    mixed = Concat(std::move(mixed), part);
    if (mixed.size() > 40000 && rng() % 2) {
      // A copy of something far back, up to the window's reach and beyond.
      const size_t back = 1 + rng() % 40000, len = 1 + rng() % 600;
      for (size_t i = 0; i < len; ++i) mixed.push_back(mixed[mixed.size() - back]);
    }
  }
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0, 0}},
      {"all equal", Bytes(1 << 20, 0x20)},
      {"random", Random(200000, 1)},
      {"text", Text(300000)},
      {"one megabyte mixed", mixed},
      // The same 32 KiB twice: the whole second copy is at the window's very edge.
      {"match at the window's edge", Concat(window, window)},
      // One byte too far back for a match: only shorter distances may be used.
      {"repeat past the window", Concat(past, past)},
      {"runs of 258 and 259", Concat(Bytes(258, 1), Concat(Bytes(259, 2), Bytes(3, 3)))},
      {"stored blocks of 64 KiB and more", Random(3 * 65535 + 7, 5)},
  };
}

TEST(FlateEncoder, StreamsInflateToTheirInputExactly) {
  FlateEncoder encoder;  // one encoder for every case: nothing leaks between streams
  for (const Case& c : Cases()) {
    for (const FlateLevel level : {FlateLevel::kFast, FlateLevel::kBest}) {
      SCOPED_TRACE(std::string(c.name) + (level == FlateLevel::kFast ? " fast" : " best"));
      Bytes stream = {0xAA};  // Encode appends
      encoder.Encode(c.data.data(), c.data.size(), level, &stream);
      ASSERT_EQ(stream[0], 0xAA);
      stream.erase(stream.begin());
      EXPECT_LE(stream.size(), FlateBound(c.data.size()));
      Bytes back;
      std::string why;
      ASSERT_TRUE(Inflate(stream, c.data.size(), &back, &why)) << why;
      EXPECT_TRUE(back == c.data);
    }
  }
}

// Seeded mixtures of runs, noise and copies at every size up to a few blocks.
TEST(FlateEncoder, RandomMixturesRoundTrip) {
  FlateEncoder encoder;
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 60; ++trial) {
    Bytes data;
    const size_t size = rng() % (trial < 30 ? 300 : 150000);
    while (data.size() < size) {
      switch (rng() % 4) {
        case 0: data.insert(data.end(), rng() % 300, static_cast<uint8_t>(rng())); break;
        case 1: data.push_back(static_cast<uint8_t>(rng() % 4)); break;
        case 2:
          if (!data.empty()) {
            const size_t back = 1 + rng() % data.size(), len = rng() % 400;
            for (size_t i = 0; i < len; ++i) data.push_back(data[data.size() - back]);
          }
          break;
        default: data.push_back(static_cast<uint8_t>(rng()));
      }
    }
    const FlateLevel level = trial % 2 ? FlateLevel::kFast : FlateLevel::kBest;
    Bytes stream, back;
    encoder.Encode(data.data(), data.size(), level, &stream);
    std::string why;
    ASSERT_TRUE(Inflate(stream, data.size(), &back, &why)) << "trial " << trial << ": " << why;
    ASSERT_TRUE(back == data) << "trial " << trial;
  }
}

// Not a benchmark: a guard that the codes and the match search work as
// meant. Text must come out within a tenth of zlib's default level, and
// noise no more than a few bytes a block over its size.
TEST(FlateEncoder, SizesStayNearZlibs) {
  FlateEncoder encoder;
  const Bytes text = Text(300000);
  uLongf zlib_size = compressBound(text.size());
  Bytes zlib_out(zlib_size);
  ASSERT_EQ(compress2(zlib_out.data(), &zlib_size, text.data(), text.size(), 6), Z_OK);
  Bytes best, fast;
  encoder.Encode(text.data(), text.size(), FlateLevel::kBest, &best);
  encoder.Encode(text.data(), text.size(), FlateLevel::kFast, &fast);
  EXPECT_LE(best.size(), zlib_size * 11 / 10) << "zlib: " << zlib_size;
  EXPECT_LE(fast.size(), zlib_size * 13 / 10) << "zlib: " << zlib_size;
  const Bytes noise = Random(100000, 9);
  Bytes packed;
  encoder.Encode(noise.data(), noise.size(), FlateLevel::kBest, &packed);
  EXPECT_LE(packed.size(), noise.size() + 32);
}

}  // namespace
}  // namespace zendry
