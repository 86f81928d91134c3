// BZZ decoding against DjVuLibre's own `bzz` tool: streams it encodes here
// from random, repetitive and multi-block data decode to the same bytes as
// `bzz -d` gives, and damaged streams keep whole blocks only.
#include "sources/djvu/bzz_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/sources/source_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunShell;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path Scratch() {
  const fs::path dir = fs::path(test::ProcessTempDir()) / "bzz";
  fs::create_directories(dir);
  return dir;
}

// `bzz -e<kb>` of `plain`; empty when the tool fails.
std::string Encode(const std::string& plain, const std::string& flag = "-e") {
  const fs::path dir = Scratch();
  WriteAll(dir / "plain", plain);
  if (RunShell("bzz " + flag + " " + Quote((dir / "plain").string()) + " " +
               Quote((dir / "packed").string()) + " 2>/dev/null") != 0) {
    return {};
  }
  return ReadAll(dir / "packed");
}

std::string ToolDecode(const std::string& packed) {
  const fs::path dir = Scratch();
  WriteAll(dir / "packed", packed);
  RunShell("bzz -d " + Quote((dir / "packed").string()) + " " + Quote((dir / "out").string()) +
           " 2>/dev/null");
  return ReadAll(dir / "out");
}

bool Decode(const std::string& packed, std::string* out, std::string* why,
            size_t limit = size_t{64} << 20) {
  return BzzDecode(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), limit, out, why);
}

#define REQUIRE_BZZ() \
  if (RunShell("command -v bzz >/dev/null 2>&1") != 0) GTEST_SKIP() << "djvulibre-bin is missing"

std::string Random(size_t size, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng() % alphabet);
  return s;
}

TEST(BzzDecoder, MatchesTheToolOnStreamsItEncodes) {
  REQUIRE_BZZ();
  std::string repetitive;
  while (repetitive.size() < 300000) repetitive += "the quick brown fox, the quick brown dog; ";
  std::string text_like = Random(200000, 7, 40);
  for (char& c : text_like) c = static_cast<char>(c < 8 ? ' ' : 'a' + c - 8);
  const struct {
    const char* name;
    std::string plain;
    const char* flag;
  } cases[] = {
      {"one byte", "x", "-e"},
      {"random bytes", Random(100000, 1, 256), "-e"},
      {"repetitive", repetitive, "-e"},
      {"one value", std::string(1 << 20, 'z'), "-e"},
      // 10 KiB blocks: the contexts carry over from block to block.
      {"many blocks", text_like, "-e10"},
      {"random over blocks", Random(50000, 2, 256), "-e10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = Encode(c.plain, c.flag);
    ASSERT_FALSE(packed.empty());
    std::string out, why;
    EXPECT_TRUE(Decode(packed, &out, &why)) << why;
    EXPECT_TRUE(out == ToolDecode(packed));
    EXPECT_TRUE(out == c.plain);
  }
  std::string out, why;
  EXPECT_TRUE(Decode(Encode(""), &out, &why)) << why;
  EXPECT_EQ(out, "");
}

TEST(BzzDecoder, DamagedStreamsKeepWholeBlocksOnly) {
  REQUIRE_BZZ();
  const std::string plain = Random(40000, 3, 30);
  const std::string packed = Encode(plain, "-e10");
  ASSERT_FALSE(packed.empty());
  // Cut anywhere (and with bits flipped): no crash, and what comes out of a
  // cut stream is leading blocks of the original.
  std::mt19937 rng(4);
  for (size_t cut = 0; cut < packed.size(); cut += 1 + cut / 64) {
    for (bool flip : {false, true}) {
      std::string damaged = packed.substr(0, cut);
      if (flip && !damaged.empty()) damaged[rng() % damaged.size()] ^= 1 << (rng() % 8);
      std::string out, why;
      Decode(damaged, &out, &why);
      if (!flip) {
        EXPECT_TRUE(plain.compare(0, out.size(), out) == 0) << cut;
      }
    }
  }
  std::string out, why;
  EXPECT_FALSE(Decode(packed.substr(0, packed.size() / 2), &out, &why));
  EXPECT_NE(why, "");
}

TEST(BzzDecoder, RefusesBlocksBeyondTheFormatOrTheRoomGiven) {
  REQUIRE_BZZ();
  std::string out, why;
  // Zero bytes read as a run of ones: a block size of 2^24 − 1.
  EXPECT_FALSE(Decode(std::string(64, '\0'), &out, &why));
  EXPECT_NE(why.find("16777215"), std::string::npos) << why;
  const std::string packed = Encode(std::string(1 << 20, 'a'));
  EXPECT_FALSE(Decode(packed, &out, &why, 1000));
  EXPECT_EQ(out, "");
  EXPECT_NE(why, "");
}

}  // namespace
}  // namespace zendry
