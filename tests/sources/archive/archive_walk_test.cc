// The comic-archive reader's walk through large archives: linear in the
// entries whatever order they are stored in, failures remembered, and the
// entries kept on the way held in memory or in an unnamed temporary file.
// The archives are written here with libarchive, tens of thousands of tiny
// entries each.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>

#include "sources/archive/archive_reader.h"
#include "sources/archive/parked_entries.h"
#include "tests/sources/image/image_fixture.h"

namespace zendry::test {
namespace {

struct Entry {
  std::string name;
  std::vector<uint8_t> bytes;
};

bool WriteArchive(const std::string& path, const std::vector<Entry>& entries, const char* format) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Entry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         (e.bytes.empty() || archive_write_data(a, e.bytes.data(), e.bytes.size()) ==
                                 static_cast<la_ssize_t>(e.bytes.size()));
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// A one-row bitmap `width` pixels wide: the smallest page there is.
std::vector<uint8_t> TinyPage(int32_t width) {
  BmpFixture f;
  f.width = width;
  f.height = 1;
  f.data = PackRows(width, 1, 24, [](int32_t x, int32_t) { return 0x102030u * (x + 1); });
  return BuildBmp(f);
}

constexpr int32_t kPages = 20000;

int32_t WidthOf(int32_t page) {
  return page % 16 + 1;
}

// The pages "0.bmp" to "19999.bmp" (or ".png" when `empty`) in the order
// `order` gives, each valid page as wide as WidthOf says.
std::vector<Entry> Pages(bool empty, const std::function<void(std::vector<int32_t>*)>& order) {
  std::vector<int32_t> pages(kPages);
  std::iota(pages.begin(), pages.end(), 0);
  order(&pages);
  std::vector<Entry> entries;
  for (int32_t i : pages) {
    entries.push_back({std::to_string(i) + (empty ? ".png" : ".bmp"),
                       empty ? std::vector<uint8_t>() : TinyPage(WidthOf(i))});
  }
  return entries;
}

void Shuffled(std::vector<int32_t>* pages) {
  std::shuffle(pages->begin(), pages->end(), std::mt19937(11));
}

void Reversed(std::vector<int32_t>* pages) {
  std::reverse(pages->begin(), pages->end());
}

void AsNamed(std::vector<int32_t>*) {}

// Walks every page as the converter does (its size, then its image) and
// checks each with `check`; returns the seconds the walk took.
double Walk(ArchiveReader* reader,
            const std::function<void(int32_t, int32_t, const Ref<PageImage>&)>& check) {
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < reader->PageCount(); ++i) {
    const int32_t width = reader->PageWidth(i);
    check(i, width, reader->GetPage(i, 1.0));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rescanning from the start for each page would take minutes here.
constexpr double kLinearSeconds = 10;

TEST(ArchiveWalk, LinearInTheEntriesWhateverTheirOrder) {
  const std::string dir = ScratchDir();
  const struct {
    const char* name;
    const char* format;
    bool empty;
    void (*order)(std::vector<int32_t>*);
  } cases[] = {
      {"empty entries in natural order", "zip", true, AsNamed},
      {"empty entries shuffled", "zip", true, Shuffled},
      {"tiny pages shuffled", "zip", false, Shuffled},
      {"tiny pages reversed in a tar", "pax", false, Reversed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "book.cbz";
    ASSERT_TRUE(WriteArchive(path, Pages(c.empty, c.order), c.format));
    auto reader = MakeRef<ArchiveReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), kPages);
    int32_t wrong = 0;
    const double seconds =
        Walk(reader.get(), [&](int32_t i, int32_t width, const Ref<PageImage>& image) {
          const std::string name = std::to_string(i) + (c.empty ? ".png" : ".bmp");
          const bool right =
              c.empty ? width == 0 && !image && reader->LastError() == name + ": empty image data"
                      : width == WidthOf(i) && image && image->Width() == width;
          if (!right && wrong++ < 3) ADD_FAILURE() << name << ": " << reader->LastError();
        });
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(seconds, kLinearSeconds);
  }
}

TEST(ArchiveWalk, HostileArchiveOfEmptyEntries) {
  const std::string path = std::string(ZENDRY_CORPUS_DIR) + "/hostile/cbz_2000_empty_entries.cbz";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus file " << path;
  auto reader = MakeRef<ArchiveReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 2000);
  int32_t failed = 0;
  const double seconds = Walk(
      reader.get(),
      [&](int32_t, int32_t width, const Ref<PageImage>& image) { failed += width == 0 && !image; });
  EXPECT_EQ(failed, 2000);
  EXPECT_LT(seconds, kLinearSeconds);
}

// An archive cut short after it was listed: the pages before the cut are
// read, the page cut through fails, and every later one fails at once with
// the same reason instead of scanning the archive again.
TEST(ArchiveWalk, AnArchiveThatStopsIsNotScannedAgainForEachPage) {
  const std::string dir = ScratchDir();
  const std::string path = dir + "book.cbt";
  ASSERT_TRUE(WriteArchive(path, Pages(false, AsNamed), "pax"));
  auto reader = MakeRef<ArchiveReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  int32_t read = 0, failed = 0, differing = 0;
  std::string first_reason;  // of the first page behind the cut
  const double seconds =
      Walk(reader.get(), [&](int32_t i, int32_t width, const Ref<PageImage>& image) {
        if (image) {
          EXPECT_EQ(failed, 0) << "page " << i << " after a failed one";
          ++read;
          return;
        }
        const std::string reason = reader->LastError();
        const std::string tail = reason.substr(reason.find(':'));
        EXPECT_EQ(width, 0);
        if (failed++ == 1) first_reason = tail;
        differing += failed > 2 && tail != first_reason;
      });
  EXPECT_GT(read, kPages / 3);
  EXPECT_GT(failed, kPages / 3);
  EXPECT_EQ(differing, 0) << first_reason;
  EXPECT_LT(seconds, kLinearSeconds);
}

// A page whose header reads but whose data does not: its size is the
// header's, its image fails, and asking again fails without reading it.
TEST(ArchiveWalk, APageThatFailsToDecodeFailsAgainAtOnce) {
  BmpFixture rle;
  rle.width = 9;
  rle.height = 1;
  rle.bpp = 8;
  rle.compression = 1;
  rle.palette = {0xFFFFFF, 0};
  rle.data = {2, 1};  // two pixels of the nine, then nothing
  const std::string path = ScratchDir() + "book.cbz";
  ASSERT_TRUE(WriteArchive(path, {{"2.bmp", TinyPage(5)}, {"1.bmp", BuildBmp(rle)}}, "zip"));
  auto reader = MakeRef<ArchiveReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  EXPECT_EQ(reader->PageWidth(0), 9);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  const std::string reason = reader->LastError();
  EXPECT_EQ(reason, "1.bmp: BMP: RLE data ends before the image is complete");
  EXPECT_TRUE(reader->GetPage(1, 1.0)) << reader->LastError();
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_EQ(reader->LastError(), reason);
}

Ref<ByteBlock> Block(const std::vector<uint8_t>& bytes) {
  Ref<FixedByteBlock> block = FixedByteBlock::Create(bytes.size());
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), block->MutableData());
  return block;
}

std::vector<uint8_t> Bytes(const Ref<ByteBlock>& block) {
  return block ? std::vector<uint8_t>(block->Data(), block->Data() + block->Size())
               : std::vector<uint8_t>{9, 9, 9};
}

// Memory first, then the file; nothing beyond either limit; the bytes come
// back as they went in, once.
TEST(ParkedEntries, KeepInMemoryThenOnDiskWithinTheirLimits) {
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5, 6, 7}, c = {8}, empty;
  const std::string dir = ScratchDir();
  ParkedEntries parked(4, 5, dir);
  EXPECT_TRUE(parked.Park(1, Block(a)));  // memory
  EXPECT_TRUE(parked.Park(2, Block(b)));  // disk, memory being full
  EXPECT_TRUE(parked.Park(3, Block(c)));  // memory
  EXPECT_TRUE(parked.Park(4, Block(empty)));
  EXPECT_FALSE(parked.HasRoom(2));
  EXPECT_FALSE(parked.Park(5, Block(a)));
  EXPECT_FALSE(parked.Park(1, Block(c)));  // held already
  std::string error;
  EXPECT_EQ(Bytes(parked.Take(2, &error)), b);
  EXPECT_EQ(Bytes(parked.Take(1, &error)), a);
  EXPECT_EQ(Bytes(parked.Take(4, &error)), empty);
  EXPECT_FALSE(parked.Take(2, &error));
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_FALSE(parked.Holds(1));
  EXPECT_TRUE(parked.Holds(3));
  // The file's space comes back once nothing on it is held.
  EXPECT_TRUE(parked.Park(6, Block({1, 1, 1, 1, 1})));
  EXPECT_EQ(Bytes(parked.Take(6, &error)), std::vector<uint8_t>(5, 1));
  // Leaves no file behind, named or not.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(ParkedEntries, WithoutAFolderOnlyMemoryIsUsed) {
  ParkedEntries parked(3, 100, "/nonexistent/folder");
  EXPECT_TRUE(parked.Park(1, Block({1, 2, 3})));
  EXPECT_FALSE(parked.Park(2, Block({4})));
  EXPECT_FALSE(parked.HasRoom(1));
  std::string error;
  EXPECT_EQ(Bytes(parked.Take(1, &error)), std::vector<uint8_t>({1, 2, 3}));
}

}  // namespace
}  // namespace zendry::test
