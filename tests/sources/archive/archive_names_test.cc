// Which entry names are pages and their natural order.
#include "sources/archive/archive_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace zendry {
namespace {

std::vector<std::string> Ordered(std::vector<std::string_view> names) {
  std::vector<std::string> out;
  for (size_t k : OrderPages(names)) out.emplace_back(names[k]);
  return out;
}

// What the name alone says: a page, never one, or ask the bytes.
TEST(ArchiveNames, PagesAndSkippedEntries) {
  constexpr EntryName kImage = EntryName::kImage;
  constexpr EntryName kSkipped = EntryName::kSkipped;
  constexpr EntryName kOther = EntryName::kOther;
  struct Case {
    const char* name;
    EntryName kind;
  };
  const Case cases[] = {
      {"p.jpg", kImage},
      {"p.JPEG", kImage},
      {"p.jpe", kImage},
      {"p.jfif", kImage},
      {"p.Png", kImage},
      {"p.gif", kImage},
      {"p.bmp", kImage},
      {"p.webp", kImage},
      {"p.avif", kImage},
      {"p.jxl", kImage},
      {"p.TIF", kImage},
      {"p.tiff", kImage},
      {"dir/sub/p.jpg", kImage},
      {"./p.jpg", kImage},
      {"win\\dir\\p.jpg", kImage},
      // Pictures we cannot decode are pages still, blank with a warning.
      {"p.heic", kImage},
      {"p.jxr", kImage},
      {"p.psd", kImage},
      {"p.tga", kImage},
      {"p.jp2", kImage},
      {"p.svg", kImage},
      {"p.ico", kImage},
      {"p.PCX", kImage},
      {"ComicInfo.xml", kOther},
      {"notes.txt", kOther},
      {"p.nfo", kOther},
      {"Thumbs.db", kOther},
      {"README", kOther},
      {"jpg", kOther},
      {"p.jpg/", kOther},
      {"p.jpg.txt", kOther},
      {"", kOther},
      {".hidden.jpg", kSkipped},
      {"dir/.p.jpg", kSkipped},
      {".dir/p.jpg", kSkipped},
      {"a/.b/c/p.png", kSkipped},
      {"__MACOSX/p.jpg", kSkipped},
      {"x/__MACOSX/._p.jpg", kSkipped},
      {"win\\.p.jpg", kSkipped},
      {".DS_Store", kSkipped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyEntryName(c.name), c.kind) << c.name;
    EXPECT_EQ(IsPageEntry(c.name), c.kind == kImage) << c.name;
  }
}

TEST(ArchiveNames, NaturalOrder) {
  // Each list is in page order; the pages are shuffled before ordering.
  const std::vector<std::vector<std::string_view>> lists = {
      {"page1.jpg", "page2.jpg", "page10.jpg", "page11.jpg", "page100.jpg"},
      {"a.jpg", "B.jpg", "c.jpg", "D1.jpg", "d2.jpg"},
      // Equal values fall back to the bytes: deterministic, whatever the order.
      {"p0.jpg", "p00.jpg", "p001.jpg", "p01.jpg", "p1.jpg", "p2.jpg"},
      {"!cover.jpg", "00.jpg", "page0.jpg", "Page1.jpeg", "Page2.png", "page10.jpg"},
      {"9.png", "10.png", "99999999999999999999.png", "100000000000000000000.png",
       "0000000000000000000000000000000000000000100000000000000000001.png"},
      {"18446744073709551615.png", "18446744073709551616.png", "18446744073709551617.png"},
      {"ch1/p9 extra.jpg", "ch1/p10.jpg", "ch2/p1.jpg", "ch10/p1.jpg", "ch10 bonus/p1.jpg"},
      {"a/p.jpg", "a b/p.jpg", "a-b/p.jpg", "ab/p.jpg"},
      {"x1y2.jpg", "x1y10.jpg", "x2y1.jpg", "x10y0.jpg"},
  };
  std::mt19937 rng(7);
  for (const auto& list : lists) {
    std::vector<std::string_view> shuffled = list;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    EXPECT_EQ(Ordered(shuffled), std::vector<std::string>(list.begin(), list.end()));
  }
}

TEST(ArchiveNames, SameNamesKeepArchiveOrder) {
  const std::vector<std::string_view> names = {"b.jpg", "a.jpg", "b.jpg", "a.txt", "a.jpg"};
  EXPECT_EQ(OrderPages(names), (std::vector<size_t>{1, 4, 0, 2}));
}

// A strict total order, or sorting would be undefined: checked over names
// drawn from an alphabet rich in digits, zeros, case and separators.
TEST(ArchiveNames, CompareIsATotalOrder) {
  std::mt19937 rng(11);
  const std::string alphabet = "0001239aAbB./\\ -_";
  std::vector<std::string> names(60);
  for (std::string& n : names) {
    const size_t length = rng() % 8;
    for (size_t k = 0; k < length; ++k) n += alphabet[rng() % alphabet.size()];
  }
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      const int ab = CompareNatural(a, b);
      EXPECT_EQ(sign(ab), -sign(CompareNatural(b, a))) << a << " " << b;
      EXPECT_EQ(ab == 0, a == b) << a << " " << b;
      for (const std::string& c : names) {
        if (ab < 0 && CompareNatural(b, c) < 0) {
          EXPECT_LT(CompareNatural(a, c), 0) << a << " " << b << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zendry
