// The DjVu reader against real documents nobody here made, with DjVuLibre's
// djvused and ddjvu as oracles, and against corrupt ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "sources/djvu/djvu_reader.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/sources/source_test_util.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = ZENDRY_CORPUS_DIR;

#define REQUIRE_CORPUS(sub)                                              \
  if (!fs::is_directory(kCorpus / sub)) {                                \
    GTEST_SKIP() << "corpus folder " << (kCorpus / sub) << " is absent"; \
  }

std::vector<fs::path> DjvuFilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".djvu") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// First, middle and last: enough to catch a wrong page order or a size
// taken from the wrong page, and keeps the big books quick.
std::vector<int32_t> SamplePages(int32_t count) {
  std::set<int32_t> pages{0, count / 2, count - 1};
  return {pages.begin(), pages.end()};
}

// Components of an indirect document whose index lacks files on purpose;
// djvused cannot answer for them, so they are checked on their own below.
bool IsIncomplete(const fs::path& path) {
  return path.parent_path().filename().string().ends_with("_indirect") &&
         path.filename() == "index.djvu";
}

TEST(DjvuCorpus, CountsSizesAndResolutionsMatchDjvused) {
  REQUIRE_CORPUS("djvu");
  for (const fs::path& path : DjvuFilesUnder(kCorpus / "djvu")) {
    if (IsIncomplete(path)) continue;
    SCOPED_TRACE(path.string());
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
    const int32_t count = reader->PageCount();
    EXPECT_EQ(count, test::DjvusedPageCount(path.string()));
    for (int32_t i : SamplePages(count)) {
      const test::DumpInfo info = test::DjvusedPageInfo(path.string(), i + 1);
      const bool turned = (info.rotation & 1) != 0;
      EXPECT_EQ(reader->PageWidth(i), turned ? info.height : info.width) << "page " << i;
      EXPECT_EQ(reader->PageHeight(i), turned ? info.width : info.height) << "page " << i;
      EXPECT_EQ(reader->ResolutionX(i), info.dpi > 0 ? info.dpi : 300) << "page " << i;
      EXPECT_EQ(reader->ResolutionY(i), reader->ResolutionX(i));
    }
  }
}

// Every kind of page the corpus has: bitonal, photo, compound, shared
// dictionaries, rotations, the widest scans (banded rendering).
TEST(DjvuCorpus, PixelsMatchDdjvu) {
  REQUIRE_CORPUS("djvu");
  const std::string scratch = test::ScratchDir();
  struct Case {
    const char* name;
    std::vector<int32_t> pages;
  };
  // The big books give their first or last page only, to stay quick.
  const Case cases[] = {
      {"djvujs/boy.djvu", {0}},
      {"djvujs/boy_jb2.djvu", {0}},
      {"djvujs/boy_jb2_rotate90.djvu", {0}},
      {"djvujs/boy_jb2_rotate180.djvu", {0}},
      {"djvujs/boy_jb2_rotate270.djvu", {0}},
      {"djvujs/navm_fgbz.djvu", {0, 3, 5}},
      {"djvujs/ccitt_2.djvu", {0}},
      {"djvujs/big-scanned-page.djvu", {0}},
      {"djvujs/colorbook.djvu", {0, 61}},
      {"djvu3-samples/emerg01.djvu", {0}},
      {"djvunet/test003C.djvu", {299}},
      {"djvunet/test066C.djvu", {0, 15}},
      {"djvu-rs/conquete_paix.djvu", {11}},
      {"djvulibre/djvu2spec.djvu", {0, 38}},
  };
  std::set<PageKind> kinds;
  for (const Case& c : cases) {
    const std::string path = (kCorpus / "djvu" / c.name).string();
    SCOPED_TRACE(path);
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    for (int32_t i : c.pages) {
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << "page " << i << ": " << reader->LastError();
      kinds.insert(image->Kind());
      EXPECT_EQ(test::DifferenceFromDdjvu(*image, path, i, scratch), "") << "page " << i;
    }
  }
  EXPECT_EQ(kinds, (std::set<PageKind>{kKindBgr, kKindBilevel}));
}

TEST(DjvuCorpus, OutlinesMatchDjvused) {
  REQUIRE_CORPUS("djvu");
  int with_outline = 0;
  for (const fs::path& path : DjvuFilesUnder(kCorpus / "djvu")) {
    if (IsIncomplete(path)) continue;
    SCOPED_TRACE(path.string());
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
    const std::vector<test::OutlineEntry> expected =
        test::DjvusedOutline(path.string(), reader->PageCount());
    Ref<ReaderOutline> outline = reader->Outline();
    if (expected.empty()) {
      EXPECT_FALSE(outline);
      continue;
    }
    ASSERT_TRUE(outline);
    ++with_outline;
    EXPECT_EQ(test::WalkOutline(*outline), expected);
  }
  EXPECT_GE(with_outline, 10);
}

// Indirect documents that lack component files: the pages that are there
// decode, the others fail with the missing file's name.
TEST(DjvuCorpus, IncompleteIndirectDocuments) {
  REQUIRE_CORPUS("djvu");
  struct Case {
    const char* index;
    int32_t pages;
    int32_t present;  // a page whose file is there
    int32_t missing;  // a page whose file is not
  };
  const Case cases[] = {
      {"djvujs/polish_indirect/index.djvu", 968, 0, 1},
      {"djvujs/czech_indirect/index.djvu", 85, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::string path = (kCorpus / "djvu" / c.index).string();
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    EXPECT_EQ(reader->PageCount(), c.pages);
    if (c.present >= 0) {
      Ref<PageImage> image = reader->GetPage(c.present, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      EXPECT_EQ(test::DifferenceFromDdjvu(*image, path, c.present, test::ScratchDir()), "");
    }
    EXPECT_FALSE(reader->GetPage(c.missing, 1.0));
    EXPECT_NE(reader->LastError().find("Failed to open"), std::string::npos) << reader->LastError();
    // A run over every page ends, each page answering at once.
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < reader->PageCount(); ++i) reader->PageWidth(i);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// A page that decodes gives its stored layers exactly when its chunks, as
// djvused lists them, hold a mask, a background and text colours; the layers
// are the page's size or reduced from it, never more than 12 times.
TEST(DjvuCorpus, StoredLayersWhereThePageHasThem) {
  REQUIRE_CORPUS("djvu");
  int with_layers = 0;
  for (const fs::path& path : DjvuFilesUnder(kCorpus / "djvu")) {
    if (IsIncomplete(path)) continue;
    SCOPED_TRACE(path.string());
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
    for (int32_t i : SamplePages(reader->PageCount())) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const std::string dump =
          test::Output("djvused -e " + test::Quote("select " + std::to_string(i + 1) + "; dump") +
                       " " + test::Quote(path.string()) + " 2>/dev/null");
      const auto has = [&](std::initializer_list<const char*> ids) {
        return std::any_of(ids.begin(), ids.end(),
                           [&](const char* id) { return dump.find(id) != std::string::npos; });
      };
      const bool layered = has({"Sjbz", "Smmr"}) && has({"BG44", "BGjp", "BG2k"}) &&
                           has({"FG44", "FGbz", "FGjp", "FG2k"});
      StoredLayers layers;
      const bool ok = reader->GetStoredLayers(i, &layers);
      // Or the page cannot be decoded at all (a component of it is missing).
      if (!dump.empty() && ok != layered) {
        EXPECT_FALSE(reader->GetPage(i, 1.0)) << "layers " << ok << ", chunks " << layered;
      }
      if (!ok) {
        EXPECT_NE(reader->LastError(), "");
        continue;
      }
      ++with_layers;
      const int32_t width = reader->PageWidth(i);
      const int32_t height = reader->PageHeight(i);
      ASSERT_TRUE(layers.mask);
      EXPECT_EQ(layers.mask->Width(), width);
      EXPECT_EQ(layers.mask->Height(), height);
      for (const Ref<PageImage>& layer : {layers.background, layers.foreground}) {
        if (!layer) continue;
        EXPECT_EQ(layer->Flags(), 0);
        EXPECT_GE(layer->Width(), (width + 11) / 12);
        EXPECT_LE(layer->Width(), width);
        EXPECT_GE(layer->Height(), (height + 11) / 12);
        EXPECT_LE(layer->Height(), height);
      }
      if (layers.foreground) {
        EXPECT_EQ(layers.foreground->Kind(), kKindBgr);
      }
    }
  }
  EXPECT_GE(with_layers, 40);
}

// Corrupt files: Open fails with a reason, or every page either decodes to
// its announced size or fails with a reason; nothing hangs.
TEST(DjvuCorpus, BrokenFilesFailCleanly) {
  REQUIRE_CORPUS("djvu-broken");
  for (const fs::path& path : DjvuFilesUnder(kCorpus / "djvu-broken")) {
    SCOPED_TRACE(path.string());
    const auto start = std::chrono::steady_clock::now();
    auto reader = MakeRef<DjvuReader>();
    if (reader->Open(path.string()) != 0) {
      EXPECT_NE(reader->LastError(), "");
      EXPECT_EQ(reader->PageCount(), 0);
      EXPECT_FALSE(reader->Outline());
    } else {
      int decoded = 0;
      for (int32_t i = 0; i < std::min(reader->PageCount(), 50); ++i) {
        StoredLayers layers;
        EXPECT_FALSE(reader->GetStoredLayers(i, &layers)) << "page " << i;
        EXPECT_NE(reader->LastError(), "") << "page " << i;
        Ref<PageImage> image = reader->GetPage(i, 1.0);
        if (image) {
          ++decoded;
          EXPECT_EQ(image->Width(), reader->PageWidth(i));
          EXPECT_EQ(image->Height(), reader->PageHeight(i));
        } else {
          EXPECT_NE(reader->LastError(), "") << "page " << i;
        }
      }
      reader->Outline();
      EXPECT_EQ(decoded, 0) << "a broken file decoded";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Text, links, titles and metadata of corrupt and hostile files: every call
// answers, text through our own decoder and annotations through the
// library (which survives all of these), and nothing hangs.
TEST(DjvuCorpus, BrokenFilesGiveTextAndAnnotationsCleanly) {
  REQUIRE_CORPUS("djvu-broken");
  std::vector<fs::path> files = DjvuFilesUnder(kCorpus / "djvu-broken");
  if (fs::is_directory(kCorpus / "hostile")) {
    for (const fs::path& path : DjvuFilesUnder(kCorpus / "hostile")) files.push_back(path);
  }
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    const auto start = std::chrono::steady_clock::now();
    auto reader = MakeRef<DjvuReader>();
    if (reader->Open(path.string()) != 0) continue;
    for (int32_t i = 0; i < std::min(reader->PageCount(), 50); ++i) {
      PageText text;
      if (!reader->GetPageText(i, &text)) EXPECT_NE(reader->LastError(), "") << "page " << i;
      std::vector<PageLink> links;
      reader->GetPageLinks(i, &links);
      reader->PageTitle(i);
    }
    reader->Metadata();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace zendry
