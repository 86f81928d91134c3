// The folder outline of comic archives: which folders become entries, how
// they nest and where they point, their titles from names in any encoding,
// and the reader handing it out for an archive libarchive writes here.
#include "sources/archive/archive_outline.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/archive/archive_reader.h"
#include "tests/sources/source_test_util.h"

namespace zendry::test {
namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += c == u'\uFFFD' ? "?" : "<" + std::to_string(c) + ">";
    }
  }
  return out;
}

// "title@page" per entry, children in parentheses, as the cursor walks them.
std::string Render(ReaderOutline& outline) {
  std::string out;
  if (outline.HasNoChildren() || outline.MoveToFirstChild() != 0) return out;
  for (;;) {
    const Ref<OutlineItem> item = outline.CurrentItem();
    EXPECT_EQ(outline.ItemById(item->Identifier()), item);
    out += Utf8(item->Title()) + "@" + std::to_string(item->PageIndex());
    if (!outline.HasNoChildren()) {
      out += "(" + Render(outline) + ")";
    }
    if (outline.MoveToNextSibling() != 0) break;
    out += " ";
  }
  EXPECT_EQ(outline.MoveToParent(), 0);
  return out;
}

std::string RenderNames(const std::vector<std::string_view>& pages) {
  const Ref<ReaderOutline> outline = MakeFolderOutline(pages);
  if (!outline) return "none";
  EXPECT_EQ(outline->MoveToRoot(), 0);
  return Render(*outline);
}

TEST(FolderOutline, FoldersBecomeNestedEntries) {
  const struct {
    std::vector<std::string_view> pages;  // in page order
    const char* outline;
  } cases[] = {
      {{"1.png", "2.png"}, "none"},
      {{"Vol/1.png", "Vol/2.png"}, "none"},  // one folder
      {{"A/B/1.png", "A/B/2.png"}, "none"},  // one folder, wrapped
      {{"cover.png", "Ch1/1.png", "Ch2/1.png"}, "Ch1@1 Ch2@2"},
      // The wrapper holding every page gets no entry; a volume holding
      // chapters does, at its first page, though it holds no page itself.
      {{"Book/V1/C1/1.png", "Book/V1/C1/2.png", "Book/V1/C2/1.png", "Book/V2/C3/1.png"},
       "V1@0(C1@0 C2@2) V2@3(C3@3)"},
      {{"A/1.png", "A/sub/1.png", "A/2.png", "B/1.png"}, "A@0(sub@1) B@3"},
      // Siblings in the order of their first pages, whatever their names.
      {{"Zeta/1.png", "Alpha/1.png", "Zeta/2.png"}, "Zeta@0 Alpha@1"},
      // Both separators; empty and "." components name no folder.
      {{"./A/1.png", "B\\1.png", "C//1.png"}, "A@0 B@1 C@2"},
      {{"\xC4\x8C\x61st/1.png", "L\xE9gacy/1.png"}, "<268>ast@0 L?gacy@1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderNames(c.pages), c.outline) << c.pages.front();
  }
}

// As deep as a name may be long: built and walked without recursion.
TEST(FolderOutline, DeepFoldersNestAllTheWay) {
  std::string deep;
  for (int i = 0; i < 30000; ++i) deep += "d/";
  const std::string first = deep + "1.png";
  const Ref<ReaderOutline> outline = MakeFolderOutline({"top.png", first});
  ASSERT_TRUE(outline);
  outline->MoveToRoot();
  int depth = 0;
  while (outline->MoveToFirstChild() == 0) ++depth;
  EXPECT_EQ(depth, 30000);
  EXPECT_EQ(outline->CurrentItem()->PageIndex(), 1);
}

bool WriteZip(const std::string& path, const std::vector<std::string>& names) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const std::string& name : names) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 1);
    ok = archive_write_header(a, entry) == ARCHIVE_OK && archive_write_data(a, "x", 1) == 1;
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

TEST(FolderOutline, TheReaderGivesItInPageOrder) {
  const std::string dir = ScratchDir();
  const std::string path = dir + "chapters.cbz";
  // Listed out of order; pages are read in natural order (ch2 before ch10).
  ASSERT_TRUE(WriteZip(path, {"Vol/ch10/1.png", "Vol/ch2/2.png", "Vol/ch2/1.png",
                              "Vol/L\xE9gacy/1.png", "Vol/cover.png"}));
  auto reader = MakeRef<ArchiveReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 5);
  const Ref<ReaderOutline> outline = reader->Outline();
  ASSERT_TRUE(outline);
  outline->MoveToRoot();
  EXPECT_EQ(Render(*outline), "ch2@0 ch10@2 L?gacy@4");

  // Names bsdtar marks as UTF-8 are pages and titles in any locale (the
  // tests run in C, as the command line does).
  const std::string staging = dir + "utf8/";
  ASSERT_EQ(RunShell("mkdir -p " + Quote(staging + "Vol/Kapitola \u010D") + " " +
                     Quote(staging + "Vol/\u65E5") + " && cd " + Quote(staging) +
                     " && touch 'Vol/Kapitola \u010D/1.png' 'Vol/\u65E5/1.png' 'Vol/\u65E5/2.png'"
                     " && LC_ALL=C.UTF-8 bsdtar --format zip -cf ../utf8.cbz Vol"),
            0);
  ASSERT_EQ(reader->Open(dir + "utf8.cbz"), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 3);
  const Ref<ReaderOutline> named = reader->Outline();
  ASSERT_TRUE(named);
  named->MoveToRoot();
  EXPECT_EQ(Render(*named), "Kapitola <269>@0 <26085>@1");

  ASSERT_TRUE(WriteZip(path, {"Vol/1.png", "Vol/2.png"}));
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  EXPECT_FALSE(reader->Outline()) << "one folder: no outline";
}

}  // namespace
}  // namespace zendry::test
