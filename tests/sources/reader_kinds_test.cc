/*
 * Pins how a path is turned into an extension, the extension into a reader kind, and the kind into
 * a reader object. The first step works on the path text alone, so the table needs no files on
 * disk. The later tests call CreateReader directly and look at readers on which nothing has been
 * opened.
 */
#include "sources/reader_kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace zendry {
namespace {

struct KindCase {
  const char* path;
  const char* extension;
  ReaderKind kind;
};

// The extension starts at the last dot, is lower-cased and loses white space at its end. The
// folder separator does not stop the search, hence ".b/report". A path that ends in exactly ".zip"
// takes in the part before it too, so "a.b.zip" gives ".b.zip", while "book.fb2.ZIP" gives just
// ".zip" and finds no reader.
TEST(ReaderKindsTest, ExtensionTable) {
  const KindCase cases[] = {
      // every extension of the table
      {"a.tif", ".tif", kTiffReader},
      {"a.tiff", ".tiff", kTiffReader},
      {"a.djvu", ".djvu", kDjvuReader},
      {"a.djv", ".djv", kDjvuReader},
      {"a.pdf", ".pdf", kPdfReader},
      {"a.wwf", ".wwf", kPdfReader},
      {"a.txt", ".txt", kTextReader},
      {"a.tcr", ".tcr", kTextReader},
      {"a.bmp", ".bmp", kImageReader},
      {"a.jpeg", ".jpeg", kImageReader},
      {"a.jpg", ".jpg", kImageReader},
      {"a.jpe", ".jpe", kImageReader},
      {"a.jfif", ".jfif", kImageReader},
      {"a.png", ".png", kImageReader},
      {"a.ico", ".ico", kImageReader},
      {"a.emf", ".emf", kImageReader},
      {"a.wmf", ".wmf", kImageReader},
      {"a.gif", ".gif", kImageReader},
      {"a.psd", ".psd", kImageReader},
      {"a.xps", ".xps", kXpsReader},
      {"a.cbz", ".cbz", kComicArchiveReader},
      {"a.cbr", ".cbr", kComicArchiveReader},
      {"a.pdb", ".pdb", kPdbReader},
      {"a.jbig2", ".jbig2", kJbig2Reader},
      {"a.jb2", ".jb2", kJbig2Reader},
      {"a.fb2", ".fb2", kFb2Reader},
      {"a.fb2.zip", ".fb2.zip", kFb2Reader},
      {"a.pcx", ".pcx", kPcxReader},
      {"a.dcx", ".dcx", kPcxReader},
      {"a.mobi", ".mobi", kMobiReader},
      {"a.azw", ".azw", kMobiReader},
      {"a.epub", ".epub", kEpubReader},
      {"a.doc", ".doc", kDocReader},
      {"a.webp", ".webp", kImageReader},
      {"a.avif", ".avif", kImageReader},
      {"a.jxl", ".jxl", kImageReader},
      // case, white space and the ".zip" rule
      {"/scans/book.DJVU", ".djvu", kDjvuReader},
      {"page.TIF ", ".tif", kTiffReader},
      {"page .TIF\t", ".tif", kTiffReader},
      {"book.FB2.zip", ".fb2.zip", kFb2Reader},
      {"x.zip", ".zip", kNoReader},
      {"a.b.zip", ".b.zip", kNoReader},
      {"book.fb2.ZIP", ".zip", kNoReader},  // only an exact ".zip" reaches back
      {"a.fb2.zip ", ".zip", kNoReader},
      // no extension, or one the table does not know
      {"report", "", kNoReader},
      {"", "", kNoReader},
      {"a.b/report", ".b/report", kNoReader},
      {"archive.tar.gz", ".gz", kNoReader},
      {"name.", ".", kNoReader},
      {".tif", ".tif", kTiffReader},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(ReaderExtension(c.path), c.extension);
    EXPECT_EQ(ReaderKindForPath(c.path), c.kind);
  }
}

// Kinds without a reader (PDF, text, XPS, e-books, Word) answer none, so the
// front ends say the file cannot be opened.
TEST(ReaderKindsTest, EveryReaderKindAndOnlyThoseMakeAReader) {
  const std::set<int> readers = {kTiffReader,         kDjvuReader,  kImageReader,
                                 kComicArchiveReader, kJbig2Reader, kPcxReader};
  // Plain numbers are cast so that kinds outside the set are tried too and must give null. A kind
  // numbered above 15 would need a higher bound here.
  for (int kind = 0; kind <= 15; ++kind) {
    EXPECT_EQ(static_cast<bool>(CreateReader(static_cast<ReaderKind>(kind))),
              readers.count(kind) > 0)
        << "kind " << kind;
  }
}

// Each call must make its own object. Before any Open a reader has no pages, and asking for page 0
// gives null and sets an error text instead of crashing.
TEST(ReaderKindsTest, FreshReadersAreIndependentAndEmpty) {
  Ref<DocumentReader> a = CreateReader(kTiffReader);
  Ref<DocumentReader> b = CreateReader(kTiffReader);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->PageCount(), 0);
  EXPECT_FALSE(a->GetPage(0, 1.0));
  EXPECT_FALSE(a->LastError().empty());
}

}  // namespace
}  // namespace zendry
