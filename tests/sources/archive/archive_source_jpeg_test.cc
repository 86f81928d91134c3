// JPEG entries handed on unchanged: the archive reader gives an entry's
// exact bytes when the stream may pass into a PDF and refuses the others
// (leaving GetPage to decode them), whether the page's size was asked for
// first or not; the size stays that of its decoding either way.
#include <gtest/gtest.h>

#include <filesystem>

#include "sources/archive/archive_reader.h"
#include "tests/sources/image/source_jpeg_fixture.h"

namespace zendry::test {
namespace {

TEST(SourceJpeg, ArchiveEntriesPassUnchangedOrNotAtAll) {
  const std::string dir = ScratchDir();
  const std::string in = dir + "in/";
  std::filesystem::create_directories(in);
  MakeSourceJpegFiles(in);
  ASSERT_EQ(RunShell("cd " + Quote(in) + " && bsdtar --format zip -cf ../book.cbz *"), 0);
  // Asked first for the size, as the converter does, and without it.
  for (const bool size_first : {true, false}) {
    SCOPED_TRACE(size_first ? "size first" : "stream first");
    auto reader = MakeRef<ArchiveReader>();
    ASSERT_EQ(reader->Open(dir + "book.cbz"), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(std::size(kSourceJpegCases)));
    for (int32_t i = 0; i < reader->PageCount(); ++i) {
      const std::string name = reader->PageName(i);
      const SourceJpegCase* c = nullptr;
      for (const SourceJpegCase& k : kSourceJpegCases) c = name == k.name ? &k : c;
      ASSERT_TRUE(c) << name;
      SCOPED_TRACE(name);
      const int32_t width = size_first ? reader->PageWidth(i) : 0;
      SourceJpeg jpeg;
      ASSERT_EQ(reader->GetSourceJpeg(i, &jpeg), c->passes) << reader->LastError();
      const bool turned = name == "exif6.jpg";
      EXPECT_EQ(reader->PageWidth(i), turned ? 29 : 41);
      EXPECT_EQ(reader->PageHeight(i), turned ? 41 : 29);
      if (size_first) {
        EXPECT_EQ(width, turned ? 29 : 41);
      }
      if (c->passes) {
        ASSERT_TRUE(jpeg.data);
        const std::string entry = Output("bsdtar -xOf " + Quote(dir + "book.cbz") + " " + name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg.data->Data()), jpeg.data->Size()),
                  entry);
        EXPECT_EQ(jpeg.width, 41);
        EXPECT_EQ(jpeg.height, 29);
        EXPECT_EQ(jpeg.components, c->components);
        EXPECT_EQ(jpeg.inverted, c->inverted);
      } else {
        EXPECT_FALSE(jpeg.data);
      }
      // The page still decodes, to the same picture either way.
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      EXPECT_EQ(Seen(*image), ExpectedSourceJpegPicture(in + name));
    }
  }
}

}  // namespace
}  // namespace zendry::test
