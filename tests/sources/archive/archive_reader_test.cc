// The comic-archive reader on archives bsdtar makes here and on the corpus's
// real ones: which entries are pages, their order, their pixels against
// independent decoders, the cursor's walk and every refusal.
#include "sources/archive/archive_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "sources/reader_kinds.h"
#include "tests/sources/archive/rar_fixture.h"
#include "tests/sources/image/codec_fixture.h"
#include "tests/sources/image/image_fixture.h"

namespace zendry::test {
namespace {

// The trailing space lets arguments be appended directly, and the absolute path keeps PATH from
// choosing a different program.
const std::string kConvert = "/usr/bin/convert ";

// A staging folder of pages (each a distinct width, so order shows in the
// sizes) and entries that must be skipped.
struct Staging {
  // Ends in a slash, so root + name is already a full path.
  std::string root;
  std::vector<std::string> pages;  // in the expected page order
  // Runs parallel to pages: widths[i] belongs to pages[i], and the tests index both with the same
  // page number.
  std::vector<int32_t> widths;
};

// Fills the folder through ImageMagick and returns names relative to root. The table is written in
// the expected page order, which ignores case and compares numbers by value: a plain byte sort
// would put Page3.gif first and page10.bmp before page2.png.
Staging MakeStaging(const std::string& dir) {
  Staging s;
  s.root = dir + "staging/";
  std::filesystem::create_directories(s.root + "zz/inner");
  std::filesystem::create_directories(s.root + "__MACOSX");
  std::filesystem::create_directories(s.root + ".git");
  const struct {
    const char* name;
    int32_t width;
    const char* args;
  } pages[] = {
      {"page1.jpg", 11, "xc: +noise Random -quality 90"},
      {"page2.png", 12, "xc: +noise Random -depth 8"},
      {"Page3.gif", 13, "xc: +noise Random -colors 50"},
      {"page10.bmp", 20, "xc: +noise Random -type truecolor"},
      {"zz/inner/page5.webp", 15, "xc: +noise Random -define webp:lossless=true"},
  };
  for (const auto& p : pages) {
    const std::string path = s.root + p.name;
    // ImageMagick takes the output format from the extension. Each page is 9 pixels high, which is
    // why the tests compare heights with a constant. These checks are EXPECT because gtest's
    // ASSERT macros only work in functions returning void.
    EXPECT_EQ(RunShell(kConvert + "-size " + std::to_string(p.width) + "x9 " + p.args + " " +
                       Quote(path)),
              0);
    s.pages.push_back(p.name);
    s.widths.push_back(p.width);
  }
  for (const char* skipped : {".hidden.png", "__MACOSX/._page1.jpg", ".git/x.png", "notes.txt",
                              "ComicInfo.xml", "README", "Thumbs.db"}) {
    // A single byte is enough here: these entries are to be left out by name, and if one slipped
    // in, the page count of 5 would be wrong.
    WriteBytes(s.root + skipped, {'x'});
  }
  // Replaces the one-byte placeholder with a real PNG, so only the leading dot in the name can
  // keep this entry out of the pages.
  RunShell("cp " + Quote(s.root + "page2.png") + " " + Quote(s.root + ".hidden.png"));
  return s;
}

// Makes an archive of the whole staging folder with bsdtar's arguments.
std::string Pack(const Staging& s, const std::string& out, const std::string& args) {
  // The shell changes folder before bsdtar opens its output, so out must be an absolute path. The
  // pattern .[!.]* adds the dot files that * leaves out, without matching "." or "..".
  EXPECT_EQ(RunShell("cd " + Quote(s.root) + " && bsdtar " + args + " -cf " + Quote(out) +
                     " .[!.]* * >/dev/null 2>&1"),
            0)
      << args;
  return out;
}

// A failed open is recorded but the reader is still returned, so callers assert the page count
// before they index their expected lists.
Ref<ArchiveReader> Opened(const std::string& path) {
  auto reader = MakeRef<ArchiveReader>();
  EXPECT_EQ(reader->Open(path), 0) << path << ": " << reader->LastError();
  return reader;
}

// The page names with any "./" the archiver put in front removed.
std::string Plain(std::string name) {
  // rfind with position 0 can only match at the start, so "./page1.jpg" becomes "page1.jpg" while
  // a "./" further inside a name stays.
  return name.rfind("./", 0) == 0 ? name.substr(2) : name;
}

// Packs one staging folder into each container format and expects the same five pages every time,
// so neither the container nor the order in which the archiver stored the entries may show
// through.
TEST(ArchiveReader, PagesInNaturalOrderInEveryFormat) {
  const std::string dir = ScratchDir();
  const Staging s = MakeStaging(dir);
  const struct {
    const char* name;
    const char* args;
  } formats[] = {
      {"deflate.cbz", "--format zip"},
      {"stored.cbz", "--format zip --options zip:compression=store"},
      {"book.cb7", "--format 7zip"},
      {"book.tar", "--format pax"},
      {"book.tar.gz", "--format ustar -z"},
      {"book.tar.xz", "--format gnutar -J"},
  };
  // Decoded once, outside the loop, since each archive holds the same file. PNG is lossless, so
  // the pixels are compared for equality.
  const Picture page2 = MagickPicture(s.root + "page2.png");
  for (const auto& f : formats) {
    const std::string path = Pack(s, dir + f.name, f.args);
    Ref<ArchiveReader> reader = Opened(path);
    // Stops the test on a wrong count, because the loop below indexes s.pages and s.widths up to
    // 4. The seven entries to be skipped are in the archive too and would raise the count if
    // taken.
    ASSERT_EQ(reader->PageCount(), 5) << f.name;
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(Plain(reader->PageName(i)), s.pages[i]) << f.name;
      EXPECT_EQ(reader->PageWidth(i), s.widths[i]) << f.name << " page " << i;
      EXPECT_EQ(reader->PageHeight(i), 9) << f.name;
      EXPECT_EQ(reader->ResolutionX(i), reader->ResolutionX(i));
      EXPECT_GT(reader->ResolutionX(i), 0);
    }
    Ref<PageImage> image = reader->GetPage(1, 1.0);
    ASSERT_TRUE(image) << f.name << ": " << reader->LastError();
    EXPECT_EQ(Seen(*image), page2) << f.name;
  }
  // The zip program's archives too, when it is installed.
  if (RunShell("command -v zip >/dev/null") == 0) {
    // Zipping "." takes in the dot files and the nested folders as well, so the skipping rules are
    // exercised on this archiver's output too.
    ASSERT_EQ(RunShell("cd " + Quote(s.root) + " && zip -qr " + Quote(dir + "zip.cbz") + " ."), 0);
    Ref<ArchiveReader> reader = Opened(dir + "zip.cbz");
    ASSERT_EQ(reader->PageCount(), 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Plain(reader->PageName(i)), s.pages[i]);
  }
}

// Decodes each page once with an outside program, then asks the reader for pages in an order that
// forces it to move both ways through the archive. Pixels must match on each visit, whatever was
// read before.
TEST(ArchiveReader, EveryPageMatchesItsDecoderWhateverTheWalk) {
  const std::string dir = ScratchDir();
  const Staging s = MakeStaging(dir);
  const std::string path = Pack(s, dir + "book.cbz", "--format zip");
  std::vector<Picture> expected;
  for (const std::string& page : s.pages) {
    const std::string file = s.root + page;
    expected.push_back(page.ends_with(".jpg") ? DjpegPicture(file) : MagickPicture(file));
    // Checks the reference itself: without a width it could prove nothing about the reader, so the
    // test stops here.
    ASSERT_GT(expected.back().width, 0) << page;
  }
  Ref<ArchiveReader> reader = Opened(path);
  // Forward with info first, as the converter walks; then steps back and
  // jumps; then the same page twice.
  std::vector<int32_t> walk;
  for (int32_t i = 0; i < 5; ++i) walk.push_back(i);
  // After 0 to 4 this steps back to 3 and 0, jumps ahead to 4, goes back to 1, repeats 1, moves on
  // to 2 and ends at 0: twelve requests in all.
  for (int32_t i : {3, 0, 4, 1, 1, 2, 0}) walk.push_back(i);
  Ref<PageImage> previous;
  int32_t previous_index = -1;
  for (int32_t i : walk) {
    // Asking for the size first makes the reader handle the page before the image request, so the
    // two calls must not disturb each other.
    EXPECT_EQ(reader->PageWidth(i), s.widths[i]);
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << i << ": " << reader->LastError();
    EXPECT_EQ(Seen(*image), expected[i]) << "page " << i;
    // The caller owns the image: a second request is a new one.
    if (i == previous_index) {
      // previous still holds its reference here, so the old image is alive and its address cannot
      // have been reused; different pointers therefore mean two separate objects.
      EXPECT_NE(image.get(), previous.get());
    }
    // Damages the returned pixels on purpose. If the reader handed out pixels it keeps for itself,
    // the next visit to this page would no longer equal expected[i]; page 1, requested twice in a
    // row, shows this at once.
    image->Row(0)[0] ^= 0xFF;
    previous = image;
    previous_index = i;
  }
  // Five pages have indexes 0 to 4, so 5 is the first one past the end. Bad indexes give a null
  // image and a width of 0, and a second argument of 2.0 is refused even for a valid page.
  EXPECT_FALSE(reader->GetPage(5, 1.0));
  EXPECT_FALSE(reader->GetPage(-1, 1.0));
  EXPECT_EQ(reader->PageWidth(5), 0);
  EXPECT_FALSE(reader->GetPage(0, 2.0));
}

// Puts two broken entries between two good ones. The broken ones must keep their page numbers and
// report their own reasons, and the last page must still decode after both failures.
TEST(ArchiveReader, UndecodablePagesFailAlone) {
  const std::string dir = ScratchDir();
  std::filesystem::create_directories(dir + "in");
  RunShell(kConvert + "-size 7x5 xc:red " + Quote(dir + "in/1.png"));
  WriteBytes(dir + "in/2.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
  // Zero bytes, which must be reported as empty data and not as an unknown format like the text in
  // 2.jpg.
  WriteBytes(dir + "in/3.gif", {});
  RunShell(kConvert + "-size 9x5 xc:blue " + Quote(dir + "in/4.png"));
  // Writing to the parent folder keeps the archive from being packed into itself.
  ASSERT_EQ(RunShell("cd " + Quote(dir + "in") + " && bsdtar --format zip -cf ../b.cbz *"), 0);
  Ref<ArchiveReader> reader = Opened(dir + "b.cbz");
  ASSERT_EQ(reader->PageCount(), 4);
  EXPECT_EQ(reader->PageWidth(0), 7);
  // A size query on a bad page answers 0 and leaves a message naming the entry, so the reason is
  // available before any image is requested.
  EXPECT_EQ(reader->PageWidth(1), 0);
  EXPECT_NE(reader->LastError().find("2.jpg"), std::string::npos) << reader->LastError();
  EXPECT_FALSE(reader->GetPage(1, 1.0));
  EXPECT_NE(reader->LastError().find("unknown image format"), std::string::npos)
      << reader->LastError();
  EXPECT_FALSE(reader->GetPage(2, 1.0));
  EXPECT_NE(reader->LastError().find("empty image data"), std::string::npos);
  Ref<PageImage> last = reader->GetPage(3, 1.0);
  ASSERT_TRUE(last) << reader->LastError();
  EXPECT_EQ(last->Width(), 9);
}

// Every entry that is a picture counts as a page, so page numbers stay
// honest: those we decode, those we cannot (each failing alone, naming its
// entry and why) and those whose names say nothing but whose bytes do.
// Everything else stays out.
TEST(ArchiveReader, EveryPictureIsAPageAndNothingElse) {
  const std::string dir = ScratchDir();
  const std::string in = dir + "in/";
  std::filesystem::create_directories(in + "__MACOSX");
  std::filesystem::create_directories(in + "sub");
  auto make = [&](const std::string& name, const std::string& args,
                  const std::string& format = "") {
    // The optional prefix, such as "png:", sits directly before the quoted path and sets the
    // format. "02" and "cover" need it because they have no extension to take it from.
    EXPECT_EQ(RunShell(kConvert + args + " " + format + Quote(in + name)), 0) << name;
  };
  // Takes a std::string, so a caller that needs zero bytes in the content must build it with an
  // explicit length.
  auto text = [&](const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(WriteBytes(in + name, std::vector<uint8_t>(bytes.begin(), bytes.end())));
  };
  // The two fixture images are kept so their own pixels can serve as the reference at the end; no
  // outside decoder is needed for AVIF or JPEG XL here.
  const FixtureImage avif = NoiseImage(13, 9, false, false, 1);
  const FixtureImage jxl = NoiseImage(14, 9, true, false, 2);
  make("01.jpg", "-size 11x9 xc: +noise Random");
  make("02", "-size 12x9 xc: +noise Random -depth 8", "png:");
  WriteBytes(in + "03.avif", LosslessAvif(avif));
  WriteBytes(in + "04.jxl", EncodeJxl(jxl, true));
  make("05.tif", "-size 15x9 xc: +noise Random -depth 8");
  make("cover", "-size 16x9 xc: +noise Random", "jpg:");
  text("06.jxr", std::string("II\xBC\x01", 4) + "not really");
  // The explicit length of 24 keeps the embedded zero bytes, at which a plain C string would end.
  // The literal is split after \x18 because the following "f" is a hex digit and would be read as
  // part of the escape.
  text("07.heic", std::string("\0\0\0\x18"
                              "ftypheic\0\0\0\0mif1heic",
                              24));
  make("08.psd", "-size 8x8 xc:red");
  make("09.tga", "-size 8x8 xc:red");
  text("10.jpg", "not a jpeg");
  text("11.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  const std::vector<uint8_t> whole = ReadBytes(in + "01.jpg");
  // The first 20 bytes of a real JPEG are enough to be recognised as one but not to decode. Its
  // error therefore begins with "JPEG: ", while the text in 10.jpg is an unknown format.
  WriteBytes(in + "12.jpeg", std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
  // Never pages, whatever they hold.
  text("ComicInfo.xml", "<?xml version='1.0'?><ComicInfo/>");
  text("notes.txt", "notes");
  text("release.nfo", "release");
  text("README", "read me");
  text("Thumbs.db", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  text(".DS_Store", "\0\0\0\1Bud1");
  // These two copies hold valid JPEG data, so it is their names and folders alone that must
  // exclude them.
  RunShell("cp " + Quote(in + "01.jpg") + " " + Quote(in + "__MACOSX/._01.jpg"));
  RunShell("cp " + Quote(in + "01.jpg") + " " + Quote(in + "sub/.hidden.jpg"));
  ASSERT_EQ(RunShell("cd " + Quote(in) + " && bsdtar --format zip -cf ../book.cbz .[!.]* *"), 0);

  const struct {
    const char* name;
    int32_t width;       // 0 for a page that fails
    const char* reason;  // why it fails
  } pages[] = {
      {"01.jpg", 11, ""},
      {"02", 12, ""},
      {"03.avif", 13, ""},
      {"04.jxl", 14, ""},
      {"05.tif", 15, ""},
      {"06.jxr", 0, "JPEG XR images are not supported"},
      {"07.heic", 0, "HEIF images are not supported"},
      {"08.psd", 0, "Photoshop images are not supported"},
      {"09.tga", 0, "unknown image format"},
      {"10.jpg", 0, "unknown image format"},
      {"11.svg", 0, "unknown image format"},
      {"12.jpeg", 0, "JPEG: "},
      {"cover", 16, ""},
  };
  Ref<ArchiveReader> reader = Opened(dir + "book.cbz");
  // Ties the count to the table, which also keeps pages[i] within bounds in the loop.
  ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(std::size(pages)));
  for (int32_t i = 0; i < reader->PageCount(); ++i) {
    const auto& p = pages[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(reader->PageName(i), p.name);
    // For a failing page the table holds 0, the very width the reader reports when it cannot
    // decode, so one comparison covers both kinds of page.
    EXPECT_EQ(reader->PageWidth(i), p.width);
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    if (p.width == 0) {
      EXPECT_FALSE(image);
      // Matches only the start of the message: "12.jpeg: JPEG: " is fixed, and whatever detail the
      // decoder adds after it may vary.
      EXPECT_EQ(reader->LastError().rfind(std::string(p.name) + ": " + p.reason, 0), 0)
          << reader->LastError();
      continue;
    }
    ASSERT_TRUE(image) << reader->LastError();
    EXPECT_EQ(image->Height(), 9);
  }
  // Indexes 2, 3 and 4 are 03.avif, 04.jxl and 05.tif in the table above. Equality is demanded, so
  // these encodings must give back the exact pixels.
  EXPECT_EQ(Seen(*reader->GetPage(2, 1.0)), avif.picture);
  EXPECT_EQ(Seen(*reader->GetPage(3, 1.0)), jxl.picture);
  EXPECT_EQ(Seen(*reader->GetPage(4, 1.0)), MagickPicture(in + "05.tif"));
}

TEST(ArchiveReader, OversizedEntryIsRefusedBeforeItIsRead) {
  const std::string dir = ScratchDir();
  std::filesystem::create_directories(dir + "in");
  RunShell(kConvert + "-size 7x5 xc:red " + Quote(dir + "in/2.png"));
  // 257 MiB of zeros: deflate makes them small, the reader must not unpack them.
  ASSERT_EQ(RunShell("head -c 269484032 /dev/zero > " + Quote(dir + "in/1.jpg")), 0);
  ASSERT_EQ(RunShell("cd " + Quote(dir + "in") + " && bsdtar --format zip -cf ../b.cbz *"), 0);
  std::filesystem::remove(dir + "in/1.jpg");
  Ref<ArchiveReader> reader = Opened(dir + "b.cbz");
  // The oversized entry still counts as a page and does not stop the archive from opening; only
  // the request for its image is refused.
  ASSERT_EQ(reader->PageCount(), 2);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_NE(reader->LastError().find("too large"), std::string::npos) << reader->LastError();
  // Reading on past the refused entry must still work, so one huge page does not cost the reader
  // those behind it.
  EXPECT_TRUE(reader->GetPage(1, 1.0)) << reader->LastError();
}

// Each case must fail in Open itself, leave a message, and leave the reader without pages.
TEST(ArchiveReader, RefusesArchivesWithoutPages) {
  const std::string dir = ScratchDir();
  std::filesystem::create_directories(dir + "in/sub");
  WriteBytes(dir + "in/notes.txt", {'x'});
  // An image name made hidden by its dot, so text.cbz has no page even though one entry ends in
  // .jpg.
  WriteBytes(dir + "in/.cover.jpg", {'x'});
  ASSERT_EQ(
      RunShell("cd " + Quote(dir + "in") + " && bsdtar --format zip -cf ../text.cbz .[!.]* *"), 0);
  WriteBytes(dir + "plain.cbz", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  // A file of zero bytes is expected to give the same message as an archive without images, not a
  // format error.
  WriteBytes(dir + "empty.cbz", {});
  // An mtree listing names files on the local disk: it must not be read as
  // an archive that pulls them in.
  RunShell(kConvert + "-size 7x5 xc:red " + Quote(dir + "local.png"));
  const std::string mtree = "#mtree\n" + dir + "local.png type=file\n";
  WriteBytes(dir + "mtree.cbz", std::vector<uint8_t>(mtree.begin(), mtree.end()));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir + "text.cbz", "no images in the archive"},
      {dir + "empty.cbz", "no images in the archive"},
      {dir + "plain.cbz", ""},
      {dir + "mtree.cbz", ""},
      {dir + "missing.cbz", ""},
  };
  for (const auto& c : cases) {
    auto reader = MakeRef<ArchiveReader>();
    EXPECT_NE(reader->Open(c.path), 0) << c.path;
    EXPECT_FALSE(reader->LastError().empty()) << c.path;
    // Searching for an empty string succeeds at position 0, so the cases without a reason only
    // need some message, which the check before this one demands.
    EXPECT_NE(reader->LastError().find(c.reason), std::string::npos)
        << c.path << ": " << reader->LastError();
    EXPECT_EQ(reader->PageCount(), 0);
    EXPECT_FALSE(reader->GetPage(0, 1.0));
  }
}

// Cuts and corrupts archives and accepts any outcome that is reported: a refused open with a
// message, or an open archive whose pages either decode or fail with one. Pixels are not compared,
// since damaged data may still decode.
TEST(ArchiveReader, DamagedArchivesFailCleanly) {
  const std::string dir = ScratchDir();
  const Staging s = MakeStaging(dir);
  for (const char* args : {"--format zip", "--format 7zip", "--format pax -z"}) {
    const std::string path = Pack(s, dir + "whole", args);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Cuts after a third, after two thirds, and 30 bytes before the end. The last subtraction is
    // unsigned, so it relies on each archive being longer than 30 bytes.
    for (size_t cut : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 30}) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      // Changes the bytes at 40, 137, 234 and so on. XOR with a nonzero value alters each byte it
      // touches, while the first 40 stay as they were, so the start of the file can still be
      // recognised.
      for (size_t k = 40; k < part.size(); k += 97) part[k] ^= 0x5A;
      ASSERT_TRUE(WriteBytes(dir + "cut.cbz", part));
      auto reader = MakeRef<ArchiveReader>();
      if (reader->Open(dir + "cut.cbz") != 0) {
        EXPECT_FALSE(reader->LastError().empty());
        continue;
      }
      for (int32_t i = 0; i < reader->PageCount(); ++i) {
        if (!reader->GetPage(i, 1.0)) {
          EXPECT_FALSE(reader->LastError().empty()) << args << " page " << i;
        }
      }
    }
  }
}

// Goes through the path-based factory instead of naming a reader class, and checks that an archive
// and a single image file both get a reader that opens them.
TEST(ArchiveReader, MadeByTheKindTable) {
  const std::string dir = ScratchDir();
  const Staging s = MakeStaging(dir);
  // The extension is in capitals and names another format than the zip inside. Choosing the reader
  // must ignore case, and opening must go by the content.
  const std::string path = Pack(s, dir + "book.CBR", "--format zip");
  Ref<DocumentReader> reader = CreateReader(ReaderKindForPath(path));
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 5);
  Ref<DocumentReader> image = CreateReader(ReaderKindForPath(s.root + "page2.png"));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Open(s.root + "page2.png"), 0) << image->LastError();
  EXPECT_EQ(image->PageWidth(0), 12);
}

TEST(ArchiveReader, StoredRarArchives) {
  const std::string dir = ScratchDir();
  const Staging s = MakeStaging(dir);
  // Entries in reverse page order, so every page of the walk steps back,
  // plus entries that must be skipped.
  RarEntries entries = {{"__MACOSX/._page1.jpg", {1, 2, 3}}, {"notes.txt", {'x'}}};
  // Counts down safely with an unsigned index: the test happens before the decrement, so five
  // pages give k = 4, 3, 2, 1, 0 and the loop ends without using a wrapped value.
  for (size_t k = s.pages.size(); k-- > 0;) {
    entries.push_back({s.pages[k], ReadBytes(s.root + s.pages[k])});
  }
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    const std::string path = dir + "book" + std::to_string(version) + ".cbr";
    // Both versions are built from the same entries, so the same names, widths and pixels are
    // expected of each.
    ASSERT_TRUE(WriteBytes(path, version == 4 ? StoredRar4(entries) : StoredRar5(entries)));
    Ref<ArchiveReader> reader = Opened(path);
    ASSERT_EQ(reader->PageCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
      // Compared without Plain, since the names were put into the fixture directly and no archiver
      // added a "./".
      EXPECT_EQ(reader->PageName(i), s.pages[i]);
      EXPECT_EQ(reader->PageWidth(i), s.widths[i]);
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      const std::string file = s.root + s.pages[i];
      EXPECT_EQ(Seen(*image), file.ends_with(".jpg") ? DjpegPicture(file) : MagickPicture(file));
    }
  }
}

// The corpus's real comic archives: pages and sizes against bsdtar's
// extraction and identify, pixels against djpeg and ImageMagick.
std::string CorpusDir() {
  // The macro comes from the build and must be convertible to a string; the trailing slash lets
  // callers append a relative path.
  return std::string(ZENDRY_CORPUS_DIR) + "/cbz-cbr/";
}

// The two last fields together choose one of three checks. Without pages, Open must fail with the
// failure text; with pages and a failure, Open succeeds and each page fails with it; with pages
// and an empty failure, names, sizes and pixels are all compared.
struct CorpusCase {
  const char* file;
  const char* open_as;             // the extension the test copies it to
  std::vector<std::string> pages;  // expected names; empty with a failure
  const char* failure;             // of Open, or of every page when there are pages
};

TEST(ArchiveCorpus, RealArchives) {
  // The corpus is optional: without its folder the test is skipped, not failed.
  if (!std::filesystem::exists(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  const std::string cs = "Captain Science 001/CaptainScience#1_0";
  const std::vector<std::string> captain = {cs + "1.jpg", cs + "2.jpg", cs + "3.jpg", cs + "4.jpg",
                                            cs + "5.jpg"};
  std::vector<std::string> science;
  // The two pg00 pages are put first by hand; the rest follow in the order in which the archive
  // lists them.
  for (const char* p : {"00a", "00b"}) {
    science.push_back(std::string("Science_Comics_(Ace)_no.1_194601_pg") + p + ".jpeg");
  }
  const std::string listing =
      Output("bsdtar -tf " + Quote(CorpusDir() + "stump/science_comics_001.cbz"));
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Leaves out the pg00 pages added above, which would otherwise appear twice, and any entry
    // that is not a .jpeg.
    if (line.find("_pg00") == std::string::npos && line.ends_with(".jpeg")) science.push_back(line);
  }
  const std::string book = "book-complex-tree/Users/Aaron/Documents/Stump/Comics/Book/favicon";
  std::vector<std::string> favicons;
  // Gives "copy 2" to "copy 14" in order of number, thirteen names. " copy.ico" and ".ico" come
  // after them because a space sorts before a dot, which makes fifteen pages.
  for (int k = 2; k <= 14; ++k) favicons.push_back(book + " copy " + std::to_string(k) + ".ico");
  favicons.push_back(book + " copy.ico");
  favicons.push_back(book + ".ico");
  const CorpusCase cases[] = {
      {"comicbox/Captain Science #001.cbz", ".cbz", captain, ""},
      {"comicbox/Captain Science #001-cbi.cbr", ".cbr", captain, ""},
      {"comicbox/Captain Science #001.cb7", ".cbz", captain, ""},
      {"comicbox/Captain Science #001-metron.cbz", ".cbz", {}, "no images in the archive"},
      {"comicbox/empty.cbz", ".cbz", {}, "no images in the archive"},
      {"comicbox/macos_resource_fork.cbz",
       ".cbz",
       {"CaptainScience#1_01.jpg", "CaptainScience#1_02.jpg"},
       ""},
      {"komga/rar4.rar", ".cbr", {"komga-1.png", "komga-2.png", "komga-3.png"}, ""},
      {"komga/rar5.rar", ".cbr", {"komga.png"}, ""},
      {"komga/rar4-solid.rar", ".cbr", {}, "RAR solid archive support unavailable"},
      {"komga/rar4-encrypted.rar", ".cbr", {}, "encrypted archive"},
      {"komga/rar5-encrypted.rar", ".cbr", {}, "encrypted archive"},
      {"komga/zip-encrypted.zip", ".cbz", {}, "encrypted archive"},
      // Icons are pictures: pages, each blank with the reason it is.
      {"stump/book.rar", ".cbr", {"zipped_favicon/favicon.ico"}, "ICO images are not supported"},
      {"stump/book-complex-tree.rar", ".cbr", favicons, "ICO images are not supported"},
      {"stump/nested-macos-compressed.cbz",
       ".cbz",
       {"nested/BookFolder/1.jpeg", "nested/BookFolder/2.jpeg", "nested/BookFolder/3.jpeg"},
       ""},
      {"stump/science_comics_001.cbz", ".cbz", science, ""},
  };
  const std::string dir = ScratchDir();
  int n = 0;
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.file);
    // The number keeps copies with the same extension apart, as copy_file reports an error when
    // the target exists. The extension matters because the reader kind is chosen from the path.
    const std::string copy = dir + "copy" + std::to_string(n++) + c.open_as;
    std::filesystem::copy_file(CorpusDir() + c.file, copy);
    // A second reader, made from the path, opens the same copy so that its results can be held
    // against the directly made one.
    Ref<DocumentReader> generic = CreateReader(ReaderKindForPath(copy));
    ASSERT_TRUE(generic);
    auto reader = MakeRef<ArchiveReader>();
    const int32_t status = reader->Open(copy);
    if (c.pages.empty()) {
      EXPECT_NE(status, 0);
      EXPECT_NE(reader->LastError().find(c.failure), std::string::npos) << reader->LastError();
      EXPECT_NE(generic->Open(copy), 0);
      continue;
    }
    ASSERT_EQ(status, 0) << reader->LastError();
    ASSERT_EQ(generic->Open(copy), 0);
    ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(c.pages.size()));
    // Looks at the first character only: an empty failure text means the pages are expected to
    // decode.
    if (*c.failure) {
      for (int32_t i = 0; i < reader->PageCount(); ++i) {
        EXPECT_EQ(reader->PageName(i), c.pages[i]);
        EXPECT_FALSE(reader->GetPage(i, 1.0));
        // Compares the whole message, name and reason, where a failed Open is only searched for
        // its reason.
        EXPECT_EQ(reader->LastError(), c.pages[i] + ": " + c.failure);
      }
      continue;
    }
    const std::string out = dir + "x" + std::to_string(n) + "/";
    std::filesystem::create_directories(out);
    // bsdtar unpacks the same copy into its own folder, so the reference files do not pass through
    // the reader under test.
    ASSERT_EQ(RunShell("cd " + Quote(out) + " && bsdtar -xf " + Quote(copy)), 0);
    for (int32_t i = 0; i < reader->PageCount(); ++i) {
      const std::string& name = c.pages[i];
      EXPECT_EQ(reader->PageName(i), name);
      const std::string file = out + name;
      // The [0] limits identify to the first image in the file, so the output holds a single pair
      // of numbers to parse.
      std::istringstream size(Output("identify -format '%w %h' " + Quote(file + "[0]")));
      // If identify prints nothing, both stay 0 and the comparison with a decoded page's size
      // fails.
      int32_t w = 0, h = 0;
      size >> w >> h;
      EXPECT_EQ(reader->PageWidth(i), w) << name;
      EXPECT_EQ(reader->PageHeight(i), h) << name;
      EXPECT_EQ(generic->PageWidth(i), w) << name;
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << name << ": " << reader->LastError();
      const bool jpeg = name.ends_with(".jpg") || name.ends_with(".jpeg");
      const Picture expected = jpeg ? DjpegPicture(file) : MagickPicture(file, true);
      // JPEG pages must equal djpeg's output exactly; other formats may be off by 1 in a channel.
      EXPECT_LE(MaxChannelDifference(Seen(*image), expected), jpeg ? 0 : 1) << name;
    }
  }
}

// One picture in five formats: every one is a page. AVIF against libheif's
// decoding (through ImageMagick), JPEG against djpeg, PNG and WebP against
// ImageMagick. Nothing here reads JPEG XL; its page, a lossy copy of the
// PNG, must be as close to it as the JPEG copy is (linear light instead of
// sRGB would be far off).
TEST(ArchiveCorpus, EveryImageFormatIsAPage) {
  if (!std::filesystem::exists(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  const std::string dir = ScratchDir();
  const std::string copy = dir + "book.cbz";
  std::filesystem::copy_file(CorpusDir() + "stump/book-image-format-test.zip", copy);
  ASSERT_EQ(RunShell("cd " + Quote(dir) + " && bsdtar -xf book.cbz"), 0);
  // Used twice: as the exact reference for 4.png and as the approximate one for 3.jxl.
  const Picture png = MagickPicture(dir + "book/4.png");
  const Picture jpeg = DjpegPicture(dir + "book/2.jpeg");
  // Turned into a PNG first, so the reference is read back the same way as the other pictures.
  ASSERT_EQ(RunShell(kConvert + Quote(dir + "book/1.avif") + " " + Quote(dir + "avif.png")), 0);
  const struct {
    const char* name;
    Picture expected;
    double mean;  // largest mean channel difference allowed
    int max;      // largest single one
  } pages[] = {
      // Lossy AV1 with 4:2:0 chroma: the two libraries upsample apart at edges.
      {"book/1.avif", MagickPicture(dir + "avif.png"), 1.0, 40}, {"book/2.jpeg", jpeg, 0, 0},
      {"book/3.jxl", png, MeanChannelDifference(jpeg, png), 64}, {"book/4.png", png, 0, 0},
      {"book/5.webp", MagickPicture(dir + "book/5.webp"), 0, 0},
  };
  Ref<ArchiveReader> reader = Opened(copy);
  ASSERT_EQ(reader->PageCount(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(pages[i].name);
    EXPECT_EQ(reader->PageName(i), pages[i].name);
    EXPECT_EQ(reader->PageWidth(i), 550);
    EXPECT_EQ(reader->PageHeight(i), 368);
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << reader->LastError();
    // A bound of 0 demands identical pixels. For the JPEG XL page the bound is measured, not
    // fixed: if the JPEG copy is on average 2.0 away from the PNG, this page may be at most 2.0
    // away as well.
    EXPECT_LE(MeanChannelDifference(Seen(*image), pages[i].expected), pages[i].mean);
    // Catches local damage that the mean hides: in 550 x 368 pixels with three channels, one
    // channel off by 255 moves the mean by only about 0.0004.
    EXPECT_LE(MaxChannelDifference(Seen(*image), pages[i].expected), pages[i].max);
  }
}

TEST(ArchiveCorpus, EntriesThatOnlyClaimToBeImages) {
  if (!std::filesystem::exists(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  auto reader = MakeRef<ArchiveReader>();
  // Opening succeeds because the entries' names make them pages; that none of them decodes only
  // shows when a page is asked for.
  ASSERT_EQ(reader->Open(CorpusDir() + "comictagger/fake_cbr.cbr"), 0) << reader->LastError();
  // The order again ignores case and goes by number: sorted by bytes, Page1.jpeg would come before
  // page0.jpg, and page10.jpg before page4.webp.
  const std::vector<std::string> expected = {"!cover.jpg", "00.jpg",    "page0.jpg",  "Page1.jpeg",
                                             "Page2.png",  "Page3.gif", "page4.webp", "page10.jpg"};
  ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < reader->PageCount(); ++i) {
    EXPECT_EQ(reader->PageName(i), expected[i]);
    EXPECT_EQ(reader->PageWidth(i), 0);
    EXPECT_FALSE(reader->GetPage(i, 1.0));
    // The message has to name the page just requested, so an error left over from the previous
    // page would not pass.
    EXPECT_NE(reader->LastError().find(expected[i]), std::string::npos) << reader->LastError();
  }
}

}  // namespace
}  // namespace zendry::test
