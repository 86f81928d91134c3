// zendry-convert end to end: TIFF files made here and the corpus's real
// ones through the binary, each PDF checked by qpdf and sized by pdfinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/codec/pnm_file.h"
#include "common/sanitizers.h"
#include "tests/cli/process_runner.h"
#include "tests/sources/tiff_fixture.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using testing::HaveProgram;
using testing::ProcessResult;
using testing::RunProcess;

const std::string kConvert = std::string(ZENDRY_BIN_DIR) + "/zendry-convert";
const std::string kImageMagick = "/usr/bin/convert";

// ---------------------------------------------------------------- helpers

// Points as pdfinfo prints them (three decimals): equal within its rounding
// and the rounding of resolutions that tiffinfo prints.
struct PageSize {
  double width = 0, height = 0;
  bool operator==(const PageSize& o) const {
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.002 + 1e-5 * std::fabs(b); };
    return near(width, o.width) && near(height, o.height);
  }
};

std::ostream& operator<<(std::ostream& os, const PageSize& s) {
  return os << s.width << "x" << s.height;
}

bool HaveOracles() {
  return HaveProgram("qpdf") && HaveProgram("pdfinfo") && HaveProgram("tiffinfo") &&
         access(kImageMagick.c_str(), X_OK) == 0;
}

// Pages of a PDF as pdfinfo reports them, in points.
std::vector<PageSize> PdfPageSizes(const std::string& pdf) {
  ProcessResult r = RunProcess({"pdfinfo", pdf});
  std::smatch m;
  int pages = 0;
  if (std::regex_search(r.out, m, std::regex(R"(Pages:\s+(\d+))"))) pages = std::stoi(m[1]);
  std::vector<PageSize> sizes;
  if (pages == 0) return sizes;
  r = RunProcess({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf});
  const std::regex line(R"(Page\s+\d+\s+size:\s+([\d.]+)\s+x\s+([\d.]+)\s+pts)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    sizes.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return sizes;
}

void ExpectValidPdf(const std::string& pdf) {
  ProcessResult r = RunProcess({"qpdf", "--check", pdf});
  EXPECT_EQ(r.exit_code, 0) << pdf << "\n" << r.out << r.err;
}

// One directory of a TIFF, as tiffinfo sees it: the page size in points the
// converter must give it, pixels × 72 ÷ dpi exactly.
struct TiffPage {
  PageSize size;
};

bool ValidDpi(double v) {
  return std::isfinite(v) && v > 0;
}

// The resolution pair as the converter must take it: the TIFF default unit
// is the inch; one valid value stands for both; none gives 300 dpi; without
// a unit only the aspect ratio counts, at 300 dpi vertically.
void Dpi(double* x, double* y, const std::string& unit) {
  if (!ValidDpi(*x)) *x = *y;
  if (!ValidDpi(*y)) *y = *x;
  if (!ValidDpi(*x)) {
    *x = *y = 300;
    return;
  }
  if (unit.find("cm") != std::string::npos) {
    *x *= 2.54;
    *y *= 2.54;
  } else if (unit.find("unitless") != std::string::npos) {
    *x = 300 * *x / *y;
    *y = 300;
  }
}

std::vector<TiffPage> TiffPages(const std::string& tiff) {
  ProcessResult r = RunProcess({"tiffinfo", tiff});
  std::vector<TiffPage> pages;
  // tiffinfo prints one block per page directory, each headed "=== TIFF
  // directory N ===", with any SubIFDs (thumbnails, not pages) after "---".
  std::vector<std::string> blocks;
  size_t pos = r.out.find("=== TIFF directory");
  while (pos != std::string::npos) {
    const size_t next = r.out.find("=== TIFF directory", pos + 1);
    std::string block = r.out.substr(pos, next == std::string::npos ? next : next - pos);
    block = block.substr(0, block.find("\n---"));
    blocks.push_back(block);
    pos = next;
  }
  for (const std::string& b : blocks) {
    std::smatch m;
    if (!std::regex_search(b, m, std::regex(R"(Image Width:\s*(\d+)\s+Image Length:\s*(\d+))"))) {
      continue;
    }
    double w = std::stod(m[1]), h = std::stod(m[2]);
    double xres = 0, yres = 0;
    std::string unit;
    if (std::regex_search(b, m,
                          std::regex(R"(Resolution:\s*([-\d.e+]+),\s*([-\d.e+]+)\s*([^\n]*))"))) {
      xres = std::stod(m[1]);
      yres = std::stod(m[2]);
      unit = m[3];
    }
    double xdpi = xres, ydpi = yres;
    Dpi(&xdpi, &ydpi, unit);
    if (std::regex_search(b, m, std::regex(R"(Orientation:\s*row 0 (lhs|rhs))"))) {
      std::swap(w, h);
      std::swap(xdpi, ydpi);
    }
    pages.push_back({{w / xdpi * 72.0, h / ydpi * 72.0}});
  }
  return pages;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zendry-cli-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool RunOk(const std::vector<std::string>& argv) {
  ProcessResult r = RunProcess(argv);
  return r.exit_code == 0;
}

// Converts `tiff` and checks the PDF against tiffinfo's pages.
void ConvertAndCheck(const std::string& tiff, const TempDir& dir) {
  SCOPED_TRACE(tiff);
  const std::string pdf = dir / (fs::path(tiff).stem().string() + ".pdf");
  ProcessResult r = RunProcess({kConvert, "--force", tiff, pdf}, std::chrono::seconds(120));
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.term_signal, 0) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  ExpectValidPdf(pdf);
  const std::vector<TiffPage> want = TiffPages(tiff);
  const std::vector<PageSize> got = PdfPageSizes(pdf);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i].size) << "page " << i + 1;
  }
}

// ---------------------------------------------------------------- usage

TEST(ConvertCliOptions, DestinationIsDerivedFromTheFileNameOnly) {
  struct Case {
    const char* source;
    const char* destination;
  } cases[] = {
      {"scan.tif", "scan.pdf"},
      {"/books/scan.TIFF", "/books/scan.pdf"},
      {"book.fb2.zip", "book.fb2.pdf"},
      {"/a.b/report", "/a.b/report.pdf"},  // a dot in a folder name is no extension
      {"report", "report.pdf"},
      {"dir/.hidden", "dir/.hidden.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeriveDestination(c.source), c.destination) << c.source;
}

TEST(ConvertCliOptions, OptionsSetTheEncodingSettings) {
  CliOptions o;
  std::string error;
  ASSERT_EQ(ParseCliOptions(
                {"--bilevel", "g4", "--colour=jpx", "--quality", "0.8", "--match-threshold", "0.9",
                 "--match-weight=0.4", "--batch-mode", "0", "--batch-limit", "50", "-f", "in.tif"},
                &o, &error),
            CliParse::kRun)
      << error;
  EXPECT_EQ(o.settings.BilevelEncoder, kBilevelCcittG4);
  EXPECT_EQ(o.settings.ColourEncoder, kColourJpx);
  EXPECT_FLOAT_EQ(o.settings.ColourQuality, 0.8f);
  EXPECT_DOUBLE_EQ(o.settings.SymbolMatchThreshold, 0.9);
  EXPECT_DOUBLE_EQ(o.settings.SymbolMatchWeight, 0.4);
  EXPECT_EQ(o.settings.BatchMode, 0);
  EXPECT_EQ(o.settings.BatchSymbolLimit, 50);
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.destination, "in.pdf");

  CliOptions d;
  ASSERT_EQ(ParseCliOptions({"in.tif", "out.pdf"}, &d, &error), CliParse::kRun);
  EXPECT_EQ(d.settings.BilevelEncoder, kBilevelJbig2Exact);  // the conversion defaults
  for (const auto& [name, route] :
       {std::pair{"jbig2", kBilevelJbig2Symbols}, std::pair{"jbig2-exact", kBilevelJbig2Exact}}) {
    CliOptions r;
    ASSERT_EQ(ParseCliOptions({"--bilevel", name, "in.tif"}, &r, &error), CliParse::kRun);
    EXPECT_EQ(r.settings.BilevelEncoder, route) << name;
  }
  EXPECT_EQ(d.settings.ColourEncoder, kColourJpeg);
  EXPECT_FLOAT_EQ(d.settings.ColourQuality, 0.55f);
  EXPECT_EQ(d.settings.BatchSymbolLimit, 600);
  EXPECT_EQ(d.max_page_megapixels, kDefaultMaxPageMegapixels);
  EXPECT_EQ(d.destination, "out.pdf");

  CliOptions m;
  ASSERT_EQ(ParseCliOptions({"--max-page-megapixels", "2.5", "in.tif"}, &m, &error),
            CliParse::kRun);
  EXPECT_DOUBLE_EQ(m.max_page_megapixels, 2.5);
  EXPECT_FALSE(m.no_text);
  EXPECT_TRUE(m.title.empty());

  CliOptions t;
  ASSERT_EQ(ParseCliOptions({"--no-text", "--title", "Über", "--author=Zoë", "--subject", "S",
                             "--keywords=a, b", "in.djvu"},
                            &t, &error),
            CliParse::kRun)
      << error;
  EXPECT_TRUE(t.no_text);
  EXPECT_EQ(t.title, u"Über");
  EXPECT_EQ(t.author, u"Zoë");
  EXPECT_EQ(t.subject, u"S");
  EXPECT_EQ(t.keywords, u"a, b");
}

TEST(ConvertCliOptions, BadUsageIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bilevel", "png", "a.tif"},
      {"--quality", "1.5", "a.tif"},
      {"--quality", "abc", "a.tif"},
      {"--batch-limit", "0", "a.tif"},
      {"--frobnicate", "a.tif"},
      {"a.tif", "b.pdf", "c.pdf"},
      {"a.tif", "--quality"},
      {"--max-page-megapixels", "0", "a.tif"},
      {"--max-page-megapixels", "many", "a.tif"},
      {"--threads", "0", "a.tif"},
      {"--memory", "-5", "a.tif"},
      {"--output-dir", "", "a.tif"},
      {"", "b.pdf"},
      {"a.djvu", "--title"},
      {"--no-text=yes", "a.djvu"},
  };
  for (const auto& args : cases) {
    CliOptions o;
    std::string error;
    EXPECT_EQ(ParseCliOptions(args, &o, &error), CliParse::kUsageError);
    EXPECT_FALSE(error.empty());
  }
  // An empty DEST is no folder to write into: it says so.
  CliOptions o;
  std::string error;
  EXPECT_EQ(ParseCliOptions({"a.tif", ""}, &o, &error), CliParse::kUsageError);
  EXPECT_EQ(error, "no destination given (DEST is empty)");
}

class ConvertCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOracles()) GTEST_SKIP() << "needs qpdf, pdfinfo, tiffinfo and ImageMagick";
  }
  // A small colour TIFF at 150 dpi.
  std::string MakeTiff(const std::string& name) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(RunOk({kImageMagick, "-size", "300x200", "gradient:red-blue", "-density", "150",
                       "-units", "PixelsPerInch", "-depth", "8", "-type", "TrueColor", path}));
    return path;
  }
  TempDir dir_;
};

TEST_F(ConvertCli, ExitStatusesAndMessages) {
  const std::string tif = MakeTiff("scan.tif");
  ProcessResult r = RunProcess({kConvert});
  EXPECT_EQ(r.exit_code, 2);
  r = RunProcess({kConvert, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: zendry-convert"), std::string::npos);
  r = RunProcess({kConvert, "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("zendry-convert "), std::string::npos);

  r = RunProcess({kConvert, dir_ / "missing.tif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot open source: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(dir_ / "missing.pdf"));

  std::ofstream(dir_ / "notes.xyz") << "not a document";
  r = RunProcess({kConvert, dir_ / "notes.xyz"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot open source: "), std::string::npos) << r.err;

  std::ofstream(dir_ / "garbage.tif") << "this is not a TIFF file at all";
  r = RunProcess({kConvert, dir_ / "garbage.tif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(Exists(dir_ / "garbage.pdf"));

  // The source itself is never a destination, however it is spelled.
  r = RunProcess({kConvert, "--force", tif, dir_.path() + "/./scan.tif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_GT(fs::file_size(tif), 0u);
  EXPECT_NE(ReadAll(tif).substr(0, 2), "%P");

  // A pipe or a device is refused at once, never read until it ends.
  ASSERT_EQ(mkfifo((dir_ / "pipe.tif").c_str(), 0644), 0);
  for (const std::string& source : {dir_ / "pipe.tif", std::string("/dev/zero")}) {
    r = RunProcess({kConvert, source, dir_ / "device.pdf"}, std::chrono::seconds(20));
    ASSERT_FALSE(r.timed_out) << source;
    EXPECT_EQ(r.exit_code, 1) << source;
    EXPECT_EQ(r.err, "zendry-convert: cannot open source: " + source + ": not a regular file\n");
  }
  // Nor is a device a destination: it would be replaced, not written to.
  r = RunProcess({kConvert, "--force", tif, "/dev/null"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "zendry-convert: cannot create /dev/null: not a regular file\n");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Every reader says the same of a source it may not read.
TEST_F(ConvertCli, AnUnreadableSourceSaysPermissionDeniedForEveryFormat) {
  const std::string tif = MakeTiff("scan.tif");
  for (const char* ext :
       {"tif", "djvu", "cbz", "cbr", "pcx", "dcx", "jb2", "png", "jpg", "bmp", "gif"}) {
    const std::string source = dir_ / (std::string("locked.") + ext);
    fs::copy_file(tif, source, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(source.c_str(), 0), 0);
    testing::ProcessOptions options;
    options.honour_file_permissions = true;
    ProcessResult r = RunProcess({kConvert, source, dir_ / "locked.pdf"}, options);
    EXPECT_EQ(r.exit_code, 1) << ext;
    EXPECT_EQ(r.err, "zendry-convert: cannot open source: " + source + ": Permission denied\n");
    EXPECT_FALSE(Exists(dir_ / "locked.pdf"));
  }
}

// One rule for every reader: a document none of whose pages can be read
// gives one line, status 1 and no PDF; with one good page it is converted
// and the others are written blank, each named.
TEST_F(ConvertCli, ADocumentWithNoReadablePageGivesNoPdf) {
  // A TIFF whose strip is cut short, a PCX and a DCX that hold no row.
  test::TiffPage cut;
  cut.width = 300;
  cut.height = 200;
  cut.strip.assign(100, 0x80);
  cut.tags = {test::Longs(279, {60000})};  // StripByteCounts promises the whole page
  ASSERT_TRUE(test::WriteTiff(dir_ / "cut.tif", {cut}));
  std::string pcx(128, '\0');
  const uint8_t header[] = {0x0A, 5, 1, 8, 0, 0, 0, 0, 99, 0, 99, 0};  // 100 x 100, 8 bits
  std::memcpy(pcx.data(), header, sizeof header);
  pcx[65] = 1;    // planes
  pcx[66] = 100;  // bytes per line
  std::ofstream(dir_ / "empty.pcx", std::ios::binary) << pcx;
  std::string dcx = std::string("\xB1\x68\xDE\x3A", 4) + std::string("\x0C\0\0\0\0\0\0\0", 8);
  std::ofstream(dir_ / "empty.dcx", std::ios::binary) << dcx + pcx;
  std::ofstream(dir_ / "empty.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  for (const char* name : {"cut.tif", "empty.pcx", "empty.dcx", "empty.png"}) {
    SCOPED_TRACE(name);
    ProcessResult r = RunProcess({kConvert, dir_ / name, dir_ / "none.pdf"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(dir_ / name), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir_ / "none.pdf"));
  }

  // The cut page after a good one: a PDF of both, the cut one named.
  test::TiffPage good;
  good.width = 300;
  good.height = 200;
  for (uint32_t i = 0; i < good.width * good.height; ++i) good.strip.push_back(i % 251);
  ASSERT_TRUE(test::WriteTiff(dir_ / "mixed.tif", {good, cut}));
  ProcessResult r = RunProcess({kConvert, dir_ / "mixed.tif", dir_ / "mixed.pdf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: page 2: "), std::string::npos) << r.err;
  EXPECT_EQ(PdfPageSizes(dir_ / "mixed.pdf").size(), 2u);
}

// What a reader could not take in at Open is said in one warning: here a
// TIFF whose chain of pages points past its end after page 2.
TEST_F(ConvertCli, APageChainThatBreaksOffIsSaid) {
  test::TiffPage page;
  page.width = 40;
  page.height = 30;
  page.strip.assign(40 * 30, 0x80);
  const std::string tif = dir_ / "broken-chain.tif";
  ASSERT_TRUE(test::WriteTiff(tif, {page, page}));
  // Follow the directories to the last one and point its link far away.
  std::fstream file(tif, std::ios::in | std::ios::out | std::ios::binary);
  auto read32 = [&](std::streamoff at) {
    uint8_t b[4] = {};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(b), 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  };
  std::streamoff link = 4;
  for (uint32_t next = read32(link); next != 0; next = read32(link)) {
    uint8_t count[2] = {};
    file.seekg(next);
    file.read(reinterpret_cast<char*>(count), 2);
    link = next + 2 + 12 * (count[0] | count[1] << 8);
  }
  const char far[4] = {'\xF0', '\xFF', '\xFF', '\x7F'};
  file.seekp(link);
  file.write(far, 4);
  file.close();

  ProcessResult r = RunProcess({kConvert, tif, dir_ / "broken-chain.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("zendry-convert: warning: the document ends after page 2", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(PdfPageSizes(dir_ / "broken-chain.pdf").size(), 2u);
}

// A page larger than --max-page-megapixels is not decoded: it is written
// blank, and the warning names the page and the limit.
TEST_F(ConvertCli, PagesOverTheLimitAreNamedAndWrittenBlank) {
  const std::string small = MakeTiff("small.tif");
  const std::string large = dir_ / "large.tif";
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "2000x1500", "xc:gray60", "-density", "200", "-units",
                     "PixelsPerInch", large}));
  ASSERT_TRUE(RunOk({"tiffcp", small, large, dir_ / "both.tif"}));
  ProcessResult r =
      RunProcess({kConvert, "--max-page-megapixels", "2", dir_ / "both.tif", dir_ / "both.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "zendry-convert: warning: page 2: 2000x1500 pixels (3 megapixels) pass the limit of 2 "
            "megapixels a page (written blank; --max-page-megapixels sets the limit)\n");
  ExpectValidPdf(dir_ / "both.pdf");
  EXPECT_EQ(PdfPageSizes(dir_ / "both.pdf"), (std::vector<PageSize>{{144, 96}, {720, 540}}));
}

// Every hostile reproducer is refused with one line or converted to a PDF
// qpdf accepts, within a time bound and, outside sanitizer builds, an
// address space that leaves room for one page of a few hundred megapixels
// and not for the gigabytes a few bytes can declare.
TEST_F(ConvertCli, HostileFilesAreRefusedOrConvertedWithinBounds) {
  const fs::path hostile = fs::path(ZENDRY_CORPUS_DIR) / "hostile";
  if (!fs::exists(hostile)) GTEST_SKIP() << "corpus not found at " << hostile;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(hostile)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::string src = entry.path().string();
    SCOPED_TRACE(src);
    ++files;
    const std::string pdf = dir_ / "hostile.pdf";
    fs::remove(pdf);
    testing::ProcessOptions options;
#ifdef ZENDRY_UNDER_ASAN
    options.limit = std::chrono::seconds(300);
#else
    options.limit = std::chrono::seconds(60);
    options.address_space = uint64_t{5} << 29;  // 2.5 GiB
#endif
    ProcessResult r = RunProcess({kConvert, "--force", src, pdf}, options);
    std::cout << "[ INFO     ] " << entry.path().filename().string() << ": status " << r.exit_code
              << ", " << r.seconds << " s, " << r.max_rss_kb / 1024 << " MiB\n";
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.term_signal, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (r.exit_code == 0) {
      ExpectValidPdf(pdf);
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(Exists(pdf));
    }
  }
  EXPECT_GT(files, 0);
}

TEST_F(ConvertCli, DefaultDestinationAndReplacing) {
  const std::string tif = MakeTiff("scan.tif");
  ProcessResult r = RunProcess({kConvert, tif});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string pdf = dir_ / "scan.pdf";
  ASSERT_TRUE(Exists(pdf));
  ExpectValidPdf(pdf);
  EXPECT_EQ(PdfPageSizes(pdf), (std::vector<PageSize>{{144, 96}}));

  // An existing destination is kept without --force, replaced with it.
  std::ofstream(pdf, std::ios::trunc) << "keep me";
  r = RunProcess({kConvert, tif});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(pdf), "keep me");
  r = RunProcess({kConvert, "--force", tif, pdf});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectValidPdf(pdf);

  // A destination in a folder that does not exist: one line, nothing made.
  r = RunProcess({kConvert, tif, dir_ / "no/such/folder/out.pdf"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(Exists(dir_ / "no"));

  // Nothing but the PDF is left beside it.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "scan.tif" || name == "scan.pdf") << name;
  }
}

// Many sources into one folder: a failing file, two names that would give
// the same PDF and an output already there each fail on one line, and the
// others are still converted, several at once.
TEST_F(ConvertCli, ManySourcesIntoOneFolder) {
  const std::string a = MakeTiff("a.tif");
  const std::string b = MakeTiff("b.tif");
  fs::create_directories(dir_ / "other");
  const std::string a_again = dir_ / "other/a.tiff";
  fs::copy_file(a, a_again);
  const std::string bad = dir_ / "bad.tif";
  std::ofstream(bad) << "this is not a TIFF file at all";
  const std::string out = dir_ / "out";
  fs::create_directories(out);
  std::ofstream(out + "/kept.pdf") << "keep me";
  std::ofstream(dir_ / "kept.tif") << ReadAll(b);

  const std::string kept = dir_ / "kept.tif";
  ProcessResult r =
      RunProcess({kConvert, "--threads", "4", "--output-dir", out, a, bad, a_again, b, kept});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_NE(r.err.find("zendry-convert: " + bad + ": cannot open source: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zendry-convert: " + a_again + ": " + out + "/a.pdf is the PDF of " + a),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(out + "/kept.pdf already exists (use --force to replace it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadAll(out + "/kept.pdf"), "keep me");
  for (const char* name : {"/a.pdf", "/b.pdf"}) {
    ASSERT_TRUE(Exists(out + name)) << name;
    ExpectValidPdf(out + name);
  }
  EXPECT_FALSE(Exists(out + "/bad.pdf"));

  // With --force the kept one is replaced; all good: status 0.
  r = RunProcess({kConvert, "--force", "--output-dir", out, b, kept});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectValidPdf(out + "/kept.pdf");
  EXPECT_EQ(ReadAll(out + "/kept.pdf"), ReadAll(out + "/b.pdf"));

  const std::string missing = dir_ / "missing";
  r = RunProcess({kConvert, "--output-dir", missing, a});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "zendry-convert: " + missing + " is not a folder\n");
}

// Pages of 9094 x 5630 in colour, 15 threads: the budget, not the
// threads, sets what the conversion holds.
TEST_F(ConvertCli, ManyThreadsOnLargePagesStayWithinTheMemoryBudget) {
#ifdef ZENDRY_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own memory hides the pages'";
#else
  const fs::path book = fs::path(ZENDRY_CORPUS_DIR) / "djvu/djvunet/test041C.djvu";
  if (!fs::exists(book)) GTEST_SKIP() << book << " is absent";
  const std::string pdf = dir_ / "large.pdf";
  // At the default budget of 1 GiB: the pages' decoding, their second
  // coding and what the heaps keep free count too. Seventeen such pages in
  // flight would take over 4 GiB.
  ProcessResult r = RunProcess({kConvert, "-q", "--threads", "15", book.string(), pdf},
                               std::chrono::seconds(300));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The DjVu pages are decoded in worker processes: their memory counts.
  std::cout << "[ INFO     ] 15 threads: " << r.max_tree_kb / 1024
            << " MiB at the peak with the page workers, " << r.seconds << " s\n";
  EXPECT_LE(r.max_tree_kb, int64_t{3} << 19) << "more than 1.5 GiB";
  ExpectValidPdf(pdf);
#endif
}

// Two books of such pages side by side in one batch command (links to the
// same corpus file under two names) on a budget smaller than one page: the
// budget is the command's, so one page at a time goes past it, as when a
// book is converted alone. The pages past the budget are held in the
// converter, so its own peak tells (exact, where the tree's is sampled
// across 28 workers whose timing varies under load): the second book adds
// its reader, its writer and the symbol batch its writer holds (250-275
// MiB as measured), not another page in work (with a share of the budget
// each, every file let one such page past its share at once: 430-560 MiB
// more than one book).
TEST_F(ConvertCli, FilesSideBySideShareOneMemoryBudget) {
#ifdef ZENDRY_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own memory hides the pages'";
#else
  const fs::path book = fs::path(ZENDRY_CORPUS_DIR) / "djvu/djvunet/test041C.djvu";
  if (!fs::exists(book)) GTEST_SKIP() << book << " is absent";
  fs::create_directories(dir_ / "out");
  const std::vector<std::string> options = {kConvert, "-q", "--threads", "15", "--memory", "256"};
  std::vector<std::string> alone = options;
  alone.insert(alone.end(), {book.string(), dir_ / "alone.pdf"});
  std::vector<std::string> batch = options;
  batch.insert(batch.end(), {"--output-dir", dir_ / "out"});
  for (const char* name : {"first.djvu", "second.djvu"}) {
    fs::create_symlink(book, dir_ / name);
    batch.push_back(dir_ / name);
  }
  const ProcessResult one = RunProcess(alone, std::chrono::seconds(300));
  ASSERT_EQ(one.exit_code, 0) << one.err;
  const ProcessResult two = RunProcess(batch, std::chrono::seconds(300));
  ASSERT_EQ(two.exit_code, 0) << two.err;
  std::cout << "[ INFO     ] the converter at its peak: " << one.max_rss_kb / 1024
            << " MiB for one book alone (" << one.seconds << " s), " << two.max_rss_kb / 1024
            << " MiB for two side by side (" << two.seconds << " s); with the page workers "
            << one.max_tree_kb / 1024 << " and " << two.max_tree_kb / 1024 << " MiB\n";
  EXPECT_LE(two.max_rss_kb, one.max_rss_kb + (int64_t{350} << 10));
  for (const char* name : {"/first.pdf", "/second.pdf"}) ExpectValidPdf(dir_ / "out" + name);
#endif
}

TEST_F(ConvertCli, TiffKindsMadeHere) {
  struct Fixture {
    const char* name;
    std::vector<std::string> args;  // ImageMagick arguments before the output name
  } fixtures[] = {
      {"bilevel.tif",
       {"-size", "640x480", "pattern:checkerboard", "-type", "bilevel", "-depth", "1", "-density",
        "200", "-units", "PixelsPerInch", "-compress", "Group4"}},
      {"grey.tif",
       {"-size", "500x700", "gradient:white-black", "-colorspace", "Gray", "-depth", "8",
        "-density", "72", "-units", "PixelsPerInch"}},
      {"colour-cm.tif",
       {"-size", "400x300", "gradient:yellow-green", "-type", "TrueColor", "-depth", "8",
        "-density", "118", "-units", "PixelsPerCentimeter"}},
      {"palette.tif",
       {"-size", "320x240", "gradient:red-blue", "-colors", "16", "-type", "Palette"}},
      {"rgb16.tif",
       {"-size", "333x222", "gradient:cyan-magenta", "-depth", "16", "-density", "96", "-units",
        "PixelsPerInch"}},
      {"noresolution.tif", {"-size", "310x410", "xc:gray50", "-strip"}},
  };
  for (const Fixture& f : fixtures) {
    std::vector<std::string> argv = {kImageMagick};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    argv.push_back(dir_ / f.name);
    ASSERT_TRUE(RunOk(argv)) << f.name;
    ConvertAndCheck(dir_ / f.name, dir_);
  }

  // Several pages, and an Orientation tag that turns the picture.
  ASSERT_TRUE(RunOk({"tiffcp", dir_ / "bilevel.tif", dir_ / "grey.tif", dir_ / "colour-cm.tif",
                     dir_ / "multi.tif"}));
  ConvertAndCheck(dir_ / "multi.tif", dir_);
  ASSERT_TRUE(RunOk({"cp", dir_ / "grey.tif", dir_ / "rotated.tif"}));
  ASSERT_TRUE(RunOk({"tiffset", "-s", "274", "6", dir_ / "rotated.tif"}));
  ConvertAndCheck(dir_ / "rotated.tif", dir_);
  EXPECT_EQ(PdfPageSizes(dir_ / "rotated.pdf"), (std::vector<PageSize>{{700, 500}}));
}

// Every real TIFF of the corpus converts with the right pages and sizes.
TEST_F(ConvertCli, CorpusTiffs) {
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "tiff";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    ConvertAndCheck(entry.path().string(), dir_);
    ++files;
  }
  EXPECT_GT(files, 0);
}

// A corrupt document gives one clear line and no file, or a valid PDF of
// what could be read; never a crash, a hang or a sanitizer report.
TEST_F(ConvertCli, CorruptDocuments) {
  int files = 0;
  for (const char* folder : {"tiff-broken", "djvu-broken", "pcx-dcx-broken"}) {
    const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / folder;
    if (!fs::exists(corpus)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      if (!entry.is_regular_file()) continue;
      const std::string src = entry.path().string();
      SCOPED_TRACE(src);
      ++files;
      const std::string pdf = dir_ / "broken.pdf";
      fs::remove(pdf);
      ProcessResult r = RunProcess({kConvert, "--force", src, pdf}, std::chrono::seconds(60));
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.term_signal, 0) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      if (r.exit_code == 0) {
        ExpectValidPdf(pdf);
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(Exists(pdf));
      }
      for (const auto& left : fs::directory_iterator(dir_.path())) {
        const std::string name = left.path().filename().string();
        EXPECT_TRUE(name == "broken.pdf") << "left behind: " << left.path();
      }
    }
  }
  if (files == 0) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
}

// The size of the conversion's output file: its unnamed file or, where
// unnamed files cannot be had, its hidden named one; -1 while none is open.
int64_t OutputSize(pid_t pid, const std::string& name) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    const std::string target = fs::read_symlink(it->path(), error).string();
    if (error) continue;
    if (target.find("(deleted)") == std::string::npos &&
        target.find("/." + name + ".") == std::string::npos) {
      continue;
    }
    const uintmax_t size = fs::file_size(it->path(), error);  // through the link
    if (!error) return static_cast<int64_t>(size);
  }
  return -1;
}

// Ready once the output holds data. Its header alone stays in the write
// buffer, so by then the first page is being written.
std::function<bool(pid_t)> OutputWritten(const std::string& name) {
  return [name](pid_t pid) { return OutputSize(pid, name) > 0; };
}

int64_t ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  int64_t size = 0, resident = -1;
  statm >> size >> resident;
  return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// Ready once the output is open and the process holds `bytes` more than
// it did just before it opened it: a page that large is being read or
// coded by then.
std::function<bool(pid_t)> PageInMemory(const std::string& name, int64_t bytes) {
  auto before = std::make_shared<int64_t>(-1);
  return [=](pid_t pid) {
    const int64_t resident = ResidentBytes(pid);
    if (OutputSize(pid, name) < 0) {
      *before = resident;
      return false;
    }
    if (*before < 0) *before = resident;
    return resident >= *before + bytes;
  };
}

class Interrupted : public ConvertCli {
 protected:
  // 150 colour pages of 1200 x 1200, long enough to be stopped in the
  // middle; made once for the suite, beside no output.
  static void SetUpTestSuite() {
    if (!HaveOracles()) return;
    suite_dir_ = new TempDir();
    const std::string page = *suite_dir_ / "page.tif";
    RunOk({kImageMagick, "-size", "1200x1200", "gradient:red-blue", "-type", "TrueColor", "-depth",
           "8", "-compress", "LZW", page});
    std::vector<std::string> argv = {"tiffcp"};
    for (int i = 0; i < kPages; ++i) argv.push_back(page);
    argv.push_back(*suite_dir_ / "long.tif");
    RunOk(argv);
  }
  static void TearDownTestSuite() {
    delete suite_dir_;
    suite_dir_ = nullptr;
  }
  std::string LongTiff() {
    const std::string path = *suite_dir_ / "long.tif";
    EXPECT_TRUE(Exists(path));
    return path;
  }
  // The names in the output folder besides the sources made there.
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "one.tif") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static constexpr int kPages = 150;
  static TempDir* suite_dir_;
};

TempDir* Interrupted::suite_dir_ = nullptr;

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the job alike: the pages done
// so far are a complete PDF, and the status is 128 + the signal's number.
TEST_F(Interrupted, EachSignalLeavesACompletePdfOfThePagesDone) {
  const std::string tif = LongTiff();
  const std::pair<int, int> cases[] = {
      {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(strsignal(signal));
    const std::string pdf = dir_ / "long.pdf";
    fs::remove(pdf);
    testing::ProcessOptions options;
    options.signal = signal;
    options.ready = OutputWritten("long.pdf");
    // One thread: on many, the 150 pages can be done before the signal.
    ProcessResult r = RunProcess({kConvert, "--threads", "1", tif, pdf}, options);
    ASSERT_TRUE(r.signalled);
    ASSERT_EQ(r.exit_code, status) << r.err;
    ExpectValidPdf(pdf);
    const size_t pages = PdfPageSizes(pdf).size();
    EXPECT_GT(pages, 0u);
    EXPECT_LT(pages, static_cast<size_t>(kPages));
    EXPECT_NE(r.err.find("stopped after page " + std::to_string(pages) + " of 150"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Left(), std::vector<std::string>{"long.pdf"});
  }
}

// Killed outright, the conversion leaves nothing: its file had no name yet.
TEST_F(Interrupted, SigkillLeavesNothingBesideTheDestination) {
  const int probe = open(dir_.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files in " << dir_.path();
  close(probe);
  const std::string tif = LongTiff();
  const std::string pdf = dir_ / "long.pdf";
  std::ofstream(pdf) << "the old PDF";
  testing::ProcessOptions options;
  options.signal = SIGKILL;
  options.ready = OutputWritten("long.pdf");
  ProcessResult r = RunProcess({kConvert, "--threads", "1", "--force", tif, pdf}, options);
  ASSERT_TRUE(r.signalled);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(Left(), std::vector<std::string>{"long.pdf"});
  EXPECT_TRUE(ReadAll(pdf) == "the old PDF");
}

// A second signal does not wait for the page in hand: the process ends at
// once, with one line and the status of the signal taken second, and
// leaves nothing.
TEST_F(Interrupted, ASecondSignalEndsTheProcessAtOnce) {
  const std::string pdf = dir_ / "long.pdf";
  std::ofstream(pdf) << "the old PDF";
  testing::ProcessOptions options;
  options.signal = SIGTERM;
  const auto started = OutputWritten("long.pdf");
  options.ready = [started](pid_t pid) {
    // Two signals back to back: the first cannot have been dealt with yet.
    return started(pid) && kill(pid, SIGINT) == 0;
  };
  ProcessResult r = RunProcess({kConvert, "--threads", "1", "--force", LongTiff(), pdf}, options);
  ASSERT_TRUE(r.signalled);
  // Sent back to back, the two may be taken at once by two of the process's
  // threads: whichever comes second gives the status.
  EXPECT_TRUE(r.exit_code == 143 || r.exit_code == 130) << r.exit_code << ": " << r.err;
  EXPECT_EQ(r.err, "zendry-convert: interrupted again: stopped at once, nothing written\n");
  EXPECT_TRUE(ReadAll(pdf) == "the old PDF");
  EXPECT_EQ(Left(), std::vector<std::string>{"long.pdf"});
}

// A signal before the job has begun (here one pending when the process
// starts, let through as its handlers are set) ends the process at once:
// one line, status 130, no file. One that comes while the only page is in
// hand lets it finish: the document is complete, and the status is 0.
TEST_F(Interrupted, BeforeTheFirstPageNothingIsWrittenAndALastPageIsFinished) {
  testing::ProcessOptions options;
  options.pending_signal = SIGINT;
  ProcessResult r = RunProcess({kConvert, LongTiff(), dir_ / "long.pdf"}, options);
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_EQ(r.err, "zendry-convert: interrupted before the first page; nothing written\n");
  EXPECT_TRUE(Left().empty());

  const std::string tif = dir_ / "one.tif";
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "3000x3000", "gradient:red-blue", "-type", "TrueColor",
                     "-depth", "8", tif}));
  options = {};
  options.signal = SIGTERM;
  // Half the page's 27 MB in memory: the page is in hand.
  options.ready = PageInMemory("one.pdf", 3000 * 3000 * 3 / 2);
  r = RunProcess({kConvert, tif, dir_ / "one.pdf"}, options);
  ASSERT_TRUE(r.signalled);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectValidPdf(dir_ / "one.pdf");
  EXPECT_EQ(PdfPageSizes(dir_ / "one.pdf").size(), 1u);
  EXPECT_EQ(Left(), std::vector<std::string>{"one.pdf"});
}

// A full disk ends the conversion at its first write error: one line,
// status 1, the old destination untouched and nothing else left.
TEST_F(Interrupted, AFullDiskEndsTheConversion) {
  const std::string tif = LongTiff();
  const std::string pdf = dir_ / "long.pdf";
  std::ofstream(pdf) << "the old PDF";
  testing::ProcessOptions options;
  options.file_size = 256 * 1024;  // a few pages
  ProcessResult r = RunProcess({kConvert, "--force", tif, pdf}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "zendry-convert: cannot write " + pdf + ": File too large\n");
  EXPECT_TRUE(ReadAll(pdf) == "the old PDF");
  EXPECT_EQ(Left(), std::vector<std::string>{"long.pdf"});
}

// zendry-codec reads PNM through our reader; the pnm route writes it back,
// so ImageMagick must see the same pixels on both sides.
TEST_F(ConvertCli, CodecToolReadsEveryPnmKind) {
  const std::string codec = std::string(ZENDRY_BIN_DIR) + "/zendry-codec";
  for (const char* ext : {"pbm", "pgm", "ppm"}) {
    SCOPED_TRACE(ext);
    const std::string in = dir_ / (std::string("in.") + ext);
    const std::string out = dir_ / (std::string("out.") + ext);
    ASSERT_TRUE(RunOk({kImageMagick, "-size", "37x23", "gradient:orange-navy", "-depth", "8", in}));
    ProcessResult r = RunProcess({codec, "pnm", in, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ProcessResult a = RunProcess({kImageMagick, in, "-depth", "8", "rgb:-"});
    ProcessResult b = RunProcess({kImageMagick, out, "-depth", "8", "rgb:-"});
    ASSERT_FALSE(a.out.empty());
    EXPECT_EQ(a.out, b.out);
  }
  ProcessResult r = RunProcess({codec, "nosuch", "a", "b"});
  EXPECT_EQ(r.exit_code, 2);
  r = RunProcess({codec, "pnm", dir_ / "missing.ppm", dir_ / "x.ppm"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

// The lossless mask routes: poppler decodes each page's image to exactly
// the source bitmap, and MuPDF draws the page at exactly its pixel size as
// that bitmap. (poppler's renderer resamples 1-bit images even at 1:1, for a
// reference PDF from tiff2pdf as well, so only its decoder is held to exact.)
class BilevelRoutes : public ConvertCli {
 protected:
  // Page 1's image as poppler decodes it, and the page as MuPDF draws it at w × h.
  std::vector<Ref<PageImage>> Render(const std::string& pdf, int w, int h) {
    std::vector<Ref<PageImage>> out;
    std::string error;
    const std::string prefix = dir_ / "poppler";
    ProcessResult r = RunProcess({"pdfimages", "-f", "1", "-l", "1", pdf, prefix});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    out.push_back(ReadPnm(prefix + "-000.pbm", &error));
    EXPECT_TRUE(out.back()) << error;
    fs::remove(prefix + "-000.pbm");
    const std::string mu = dir_ / "mupdf.pgm";
    r = RunProcess({"mutool", "draw", "-q", "-A", "0", "-c", "gray", "-w", std::to_string(w), "-h",
                    std::to_string(h), "-f", "-o", mu, pdf, "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    out.push_back(ReadPnm(mu, &error));
    EXPECT_TRUE(out.back()) << error;
    return out;
  }

  // Converts a one-page bi-level TIFF by each lossless route and compares.
  void Check(const std::string& tiff) {
    SCOPED_TRACE(tiff);
    const std::string pbm = dir_ / "source.pbm";
    ASSERT_TRUE(RunOk({kImageMagick, tiff + "[0]", "-auto-orient", pbm}));
    std::string error;
    Ref<PageImage> source = ReadPnm(pbm, &error);
    ASSERT_TRUE(source) << error;
    for (const char* route : {"g4", "jbig2-generic", "jbig2-exact"}) {
      SCOPED_TRACE(route);
      const std::string pdf = dir_ / "mask.pdf";
      ProcessResult r = RunProcess({kConvert, "--force", "--bilevel", route, tiff, pdf});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err.find("not encoded"), std::string::npos) << r.err;
      ExpectValidPdf(pdf);
      for (const Ref<PageImage>& shown : Render(pdf, source->Width(), source->Height())) {
        if (!shown) continue;
        ASSERT_EQ(shown->Width(), source->Width());
        ASSERT_EQ(shown->Height(), source->Height());
        int64_t wrong = 0;
        for (int y = 0; y < source->Height(); ++y) {
          for (int x = 0; x < source->Width(); ++x) {
            const bool black = source->Row(y)[x] != 0;
            // PBM from pdfimages is 1 for black; PGM from MuPDF is dark for black.
            const uint8_t v = shown->Row(y)[x];
            wrong += black != (shown->Kind() == kKindBilevel ? v != 0 : v < 128);
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
};

TEST_F(BilevelRoutes, MadeHere) {
  if (!HaveProgram("pdfimages") || !HaveProgram("mutool"))
    GTEST_SKIP() << "needs poppler and MuPDF";
  // Noise at 300 dpi and an odd size; then the same turned by its Orientation tag.
  const std::string noise = dir_ / "noise.tif";
  ASSERT_TRUE(RunOk({kImageMagick,  "-size",  "517x333",    "xc:", "+noise", "Random",
                     "-colorspace", "Gray",   "-threshold", "50%", "-type",  "bilevel",
                     "-depth",      "1",      "-density",   "300", "-units", "PixelsPerInch",
                     "-compress",   "Group4", noise}));
  Check(noise);
  const std::string turned = dir_ / "turned.tif";
  ASSERT_TRUE(RunOk({"cp", noise, turned}));
  ASSERT_TRUE(RunOk({"tiffset", "-s", "274", "7", turned}));
  Check(turned);
}

TEST_F(BilevelRoutes, CorpusScans) {
  if (!HaveProgram("pdfimages") || !HaveProgram("mutool"))
    GTEST_SKIP() << "needs poppler and MuPDF";
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "scans";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".tif") continue;
    ProcessResult info = RunProcess({"tiffinfo", path});
    if (info.out.find("Bits/Sample: 1\n") == std::string::npos) continue;
    Check(path);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Backgrounds are visible: a colour and a grey page drawn by both renderers
// at their own resolution look like the source (PSNR floor), and the black
// text laid over them by the mask is there too.
TEST_F(ConvertCli, ColourAndGreyPagesRenderLikeTheSource) {
  if (!HaveProgram("pdftoppm") || !HaveProgram("mutool")) GTEST_SKIP() << "needs both renderers";
  // 300 dpi and sides that are whole multiples of 25 pixels give whole points.
  struct Page {
    const char* name;
    std::vector<std::string> colour_args;
  } pages[] = {
      {"photo.tif", {"-type", "TrueColor"}},
      {"greypage.tif", {"-colorspace", "Gray"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    const std::string tif = dir_ / page.name;
    std::vector<std::string> argv = {
        kImageMagick, "-size",   "600x450", "gradient:#d04020-#2040c0",
        "-fill",      "black",   "-draw",   "rectangle 100,100 300,130",
        "-fill",      "#80c040", "-draw",   "circle 450,300 450,380"};
    argv.insert(argv.end(), page.colour_args.begin(), page.colour_args.end());
    for (const char* a : {"-depth", "8", "-density", "300", "-units", "PixelsPerInch"}) {
      argv.push_back(a);
    }
    argv.push_back(tif);
    ASSERT_TRUE(RunOk(argv));
    const std::string pdf = dir_ / "page.pdf";
    ProcessResult r = RunProcess({kConvert, "--force", tif, pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("not encoded"), std::string::npos) << r.err;
    ExpectValidPdf(pdf);

    const std::string source = dir_ / "source.ppm";
    ASSERT_TRUE(RunOk({kImageMagick, tif, "-colorspace", "sRGB", "-type", "TrueColor", source}));
    ProcessResult p =
        RunProcess({"pdftoppm", "-r", "300", "-f", "1", "-l", "1", pdf, dir_ / "poppler"});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    ProcessResult m = RunProcess(
        {"mutool", "draw", "-q", "-r", "300", "-c", "rgb", "-o", dir_ / "mupdf.ppm", pdf, "1"});
    ASSERT_EQ(m.exit_code, 0) << m.err;
    for (const std::string& shown : {dir_ / "poppler-1.ppm", dir_ / "mupdf.ppm"}) {
      ProcessResult c = RunProcess({"/usr/bin/compare", "-metric", "PSNR", source, shown, "null:"});
      ASSERT_NE(c.exit_code, 2) << c.err;
      const double psnr = std::atof(c.err.c_str());
      EXPECT_GT(psnr, 30.0) << shown << ": " << c.err;
    }
  }
}

// A background too wide for one JPEG is placed as strips that JPEG can
// hold, side by side: no pixel column is lost and nothing is to be said.
TEST_F(ConvertCli, OversizedBackgroundIsPlacedInStrips) {
  const std::string tif = dir_ / "wide.tif";
  test::TiffPage page;
  page.width = 66000;
  page.height = 8;
  page.samples = 3;
  page.photometric = 2;
  page.strip.resize(size_t{page.width} * page.height * 3);
  for (size_t i = 0; i < page.strip.size(); ++i) page.strip[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(test::WriteTiff(tif, {page}));
  const std::string pdf = dir_ / "wide.pdf";
  ProcessResult r = RunProcess({kConvert, tif, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectValidPdf(pdf);
  EXPECT_EQ(PdfPageSizes(pdf).size(), 1u);
  if (!HaveProgram("pdfimages")) return;
  ProcessResult images = RunProcess({"pdfimages", "-list", pdf});
  std::istringstream lines(images.out);
  int64_t width = 0;
  int strips = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string page, num, type, enc;
    int64_t w = 0, h = 0;
    if (fields >> page >> num >> type >> w >> h && type == "image") {
      EXPECT_LE(w, 65535) << line;
      EXPECT_EQ(h, 8) << line;
      width += w;
      ++strips;
    }
  }
  EXPECT_GE(strips, 2) << images.out;
  EXPECT_EQ(width, 66000) << images.out;
}

// The jbig2 route codes masks as symbols against a shared dictionary, a
// lossy coding: both PDF readers must show each page as our own renderer
// draws it from the same batch (zendry-codec jbig2 codes the same pages).
TEST_F(BilevelRoutes, SymbolRouteShowsWhatOurRendererDraws) {
  if (!HaveProgram("pdfimages") || !HaveProgram("mutool"))
    GTEST_SKIP() << "needs poppler and MuPDF";
  std::vector<std::string> pages;
  for (int i = 0; i < 2; ++i) {
    const std::string page = dir_ / ("text" + std::to_string(i) + ".tif");
    ASSERT_TRUE(RunOk(
        {kImageMagick,
         "-size",
         "1000x700",
         "xc:white",
         "-font",
         "DejaVu-Serif",
         "-pointsize",
         "22",
         "-fill",
         "black",
         "-draw",
         "text 40,80 'Symbols shared by a batch of pages, page " + std::to_string(i + 1) + "'",
         "-draw",
         "text 40,140 'The quick brown fox jumps over the lazy dog.'",
         "-draw",
         "rectangle 40,200 960,204",
         "-type",
         "bilevel",
         "-depth",
         "1",
         "-density",
         "300",
         "-units",
         "PixelsPerInch",
         "-compress",
         "Group4",
         page}));
    pages.push_back(page);
  }
  const std::string tif = dir_ / "book.tif";
  ASSERT_TRUE(RunOk({"tiffcp", pages[0], pages[1], tif}));
  const std::string pdf = dir_ / "book.pdf";
  ProcessResult r = RunProcess({kConvert, "--bilevel", "jbig2", tif, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("not encoded"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
  ExpectValidPdf(pdf);
  ProcessResult dump = RunProcess({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"});
  EXPECT_NE(dump.out.find("/JBIG2Globals"), std::string::npos);

  std::vector<std::string> codec_args = {std::string(ZENDRY_BIN_DIR) + "/zendry-codec", "jbig2"};
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string pbm = dir_ / ("source" + std::to_string(i) + ".pbm");
    ASSERT_TRUE(RunOk({kImageMagick, pages[i], pbm}));
    codec_args.push_back(pbm);
  }
  const std::string drawn_dir = dir_ / "drawn";
  fs::create_directories(drawn_dir);
  codec_args.push_back(drawn_dir);
  r = RunProcess(codec_args);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;

  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    char name[32];
    std::snprintf(name, sizeof name, "/page-%04zu.pbm", i + 1);
    std::string error;
    Ref<PageImage> drawn = ReadPnm(drawn_dir + name, &error);
    ASSERT_TRUE(drawn) << error;
    const std::string prefix = dir_ / "poppler";
    const std::string n = std::to_string(i + 1);
    ASSERT_TRUE(RunOk({"pdfimages", "-f", n, "-l", n, pdf, prefix}));
    Ref<PageImage> decoded = ReadPnm(prefix + "-000.pbm", &error);
    ASSERT_TRUE(decoded) << error;
    fs::remove(prefix + "-000.pbm");
    const std::string mu = dir_ / "mupdf.pgm";
    ASSERT_TRUE(RunOk({"mutool", "draw", "-q", "-A", "0", "-c", "gray", "-w",
                       std::to_string(drawn->Width()), "-h", std::to_string(drawn->Height()), "-f",
                       "-o", mu, pdf, n}));
    Ref<PageImage> shown = ReadPnm(mu, &error);
    ASSERT_TRUE(shown) << error;
    for (const Ref<PageImage>& image : {decoded, shown}) {
      ASSERT_EQ(image->Width(), drawn->Width());
      ASSERT_EQ(image->Height(), drawn->Height());
      int64_t wrong = 0;
      for (int y = 0; y < drawn->Height(); ++y) {
        for (int x = 0; x < drawn->Width(); ++x) {
          const uint8_t v = image->Row(y)[x];
          wrong += (drawn->Row(y)[x] != 0) != (image->Kind() == kKindBilevel ? v != 0 : v < 128);
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Lightness as the layer split computes it, of a kind-1 (B, G, R) pixel.
int Lightness(const PageImage& image, int32_t x, int32_t y) {
  const uint8_t* p = image.Row(y) + x * 3;
  return (p[0] + 2 * p[1] + p[2]) / 4;
}

// PSNR of two pictures of one size, over every byte.
double PicturePsnr(const PageImage& a, const PageImage& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t i = 0; i < a.Width() * 3; ++i) {
      const double d = static_cast<double>(a.Row(y)[i]) - b.Row(y)[i];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(a.Width()) * a.Height() * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The layers stay in register at the source's own resolution: both
// renderers draw the page at exactly the source's pixel size, and MuPDF
// draws black on exactly the source's darkest pixels and nowhere else. A
// page or a background off by a fraction of a point would be resampled,
// leave grey seams beside the strokes and black where the source is light.
// (poppler smooths every image, even at 1:1, so it is held to a PSNR floor.)
// The mask is coded lossless, so what is checked is placement alone; the
// DjVu page is split here (its kept layers are checked on their own).
TEST_F(ConvertCli, LayersStayInRegisterAtTheSourceResolution) {
  if (!HaveProgram("pdftoppm") || !HaveProgram("mutool")) GTEST_SKIP() << "needs both renderers";
  struct Case {
    std::string document;
    int page;
    int dpi;
    std::vector<std::string> oracle;  // writes the reference picture to the last argument
  };
  // 1001 x 701 pixels at 300 dpi: 240.24 x 168.24 points. A light panel
  // from column 37 (8.88 points) makes the background a cropped copy; its
  // strokes are one to three pixels wide, and one bar alternates columns on
  // both sides of the darkness threshold.
  test::TiffPage fixture;
  fixture.width = 1001;
  fixture.height = 701;
  fixture.samples = 3;
  fixture.photometric = 2;
  fixture.strip.assign(size_t{fixture.width} * fixture.height * 3, 255);
  auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &fixture.strip[(size_t{y} * fixture.width + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (uint32_t y = 53; y < 600; ++y) {
    for (uint32_t x = 37; x < 800; ++x) put(x, y, 210, 220, 240);
  }
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t x0 = 61 + i * 17, w = 1 + i % 3;
    for (uint32_t y = 71 + i % 5; y < 300; ++y) {
      for (uint32_t x = x0; x < x0 + w; ++x) put(x, y, 0, 0, 0);
    }
  }
  for (uint32_t y = 350; y < 420; ++y) {
    for (uint32_t x = 100; x < 700; ++x) put(x, y, 0, 0, x % 2 ? 6 : 10);  // lightness 1 and 2
  }
  const std::string tif = dir_ / "register.tif";
  ASSERT_TRUE(test::WriteTiff(tif, {fixture}));
  std::vector<Case> cases = {{tif, 1, 300, {"tiff2rgba", "-n", tif}}};
  const fs::path paix = fs::path(ZENDRY_CORPUS_DIR) / "djvu/djvu-rs/conquete_paix.djvu";
  if (fs::exists(paix) && HaveProgram("ddjvu")) {
    cases.push_back({paix.string(), 1, 300, {"ddjvu", "-format=ppm", "-page=1", paix.string()}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    std::vector<std::string> oracle = c.oracle;
    const std::string raw = dir_ / (oracle[0] == "tiff2rgba" ? "raw.tif" : "raw.ppm");
    oracle.push_back(raw);
    ASSERT_TRUE(RunOk(oracle));
    const std::string reference = dir_ / "reference.ppm";
    ASSERT_TRUE(RunOk({kImageMagick, raw, "-type", "TrueColor", "-depth", "8", reference}));
    std::string error;
    Ref<PageImage> source = ReadPnm(reference, &error);
    ASSERT_TRUE(source) << error;

    const std::string pdf = dir_ / "register.pdf";
    ProcessResult r = RunProcess(
        {kConvert, "--force", "--bilevel", "g4", "--djvu-layers=split", c.document, pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectValidPdf(pdf);
    const std::string dpi = std::to_string(c.dpi), page = std::to_string(c.page);
    ASSERT_TRUE(RunOk(
        {"pdftoppm", "-r", dpi, "-f", page, "-l", page, "-singlefile", pdf, dir_ / "poppler"}));
    ASSERT_TRUE(RunOk(
        {"mutool", "draw", "-q", "-r", dpi, "-c", "rgb", "-o", dir_ / "mupdf.ppm", pdf, page}));
    for (const std::string& shown_path : {dir_ / "poppler.ppm", dir_ / "mupdf.ppm"}) {
      SCOPED_TRACE(shown_path);
      Ref<PageImage> shown = ReadPnm(shown_path, &error);
      ASSERT_TRUE(shown) << error;
      ASSERT_EQ(shown->Width(), source->Width());
      ASSERT_EQ(shown->Height(), source->Height());
      if (shown_path == dir_ / "poppler.ppm") {
        EXPECT_GT(PicturePsnr(*source, *shown), 22.0);
        continue;
      }
      int64_t lost = 0, stray = 0;
      for (int32_t y = 0; y < source->Height(); ++y) {
        for (int32_t x = 0; x < source->Width(); ++x) {
          const int want = Lightness(*source, x, y), got = Lightness(*shown, x, y);
          if (want < 2 && got > 4) ++lost;
          if (want >= 40 && got < 2) ++stray;
        }
      }
      EXPECT_EQ(lost, 0) << "dark source pixels not drawn black";
      EXPECT_EQ(stray, 0) << "black drawn where the source is light";
    }
  }
}

// Corpus pages where dark areas of photos and grey scans reach the mask: the
// background under the mask continues its surroundings, so the JPEG has no
// white holes to ring light halos from (MuPDF at the page's pixel size
// against libtiff's own rendering; the floors sit below today's values and
// far above what white holes gave: 14, 31, 21 and 23 dB).
TEST_F(ConvertCli, DarkPhotoAreasKeepTheirToneUnderTheMask) {
  if (!HaveProgram("mutool") || !HaveProgram("tiff2rgba"))
    GTEST_SKIP() << "needs mutool, tiff2rgba";
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "tiff";
  const std::pair<const char*, double> cases[] = {
      {"libtiffpic/cramps.tif", 28.0},
      {"libtiffpic/dscf0013.tif", 31.5},
      {"libtiff-testimages/quad-lzw-compat.tiff", 29.0},
      {"../scans/leptonica/pageseg1.tif", 31.0},
  };
  int checked = 0;
  for (const auto& [name, floor] : cases) {
    const fs::path tiff = corpus / name;
    if (!fs::exists(tiff)) continue;
    SCOPED_TRACE(tiff.string());
    ASSERT_TRUE(RunOk({"tiff2rgba", "-n", "-c", "none", tiff.string(), dir_ / "rgb.tif"}));
    const std::string reference = dir_ / "reference.ppm";
    ASSERT_TRUE(RunOk({kImageMagick, (dir_ / "rgb.tif") + "[0]", "-type", "TrueColor", "-depth",
                       "8", reference}));
    std::string error;
    Ref<PageImage> source = ReadPnm(reference, &error);
    ASSERT_TRUE(source) << error;
    const std::string pdf = dir_ / "photo.pdf";
    ProcessResult r = RunProcess({kConvert, "--force", tiff.string(), pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string shown = dir_ / "shown.ppm";
    ASSERT_TRUE(RunOk({"mutool", "draw", "-q", "-c", "rgb", "-w", std::to_string(source->Width()),
                       "-h", std::to_string(source->Height()), "-o", shown, pdf, "1"}));
    Ref<PageImage> drawn = ReadPnm(shown, &error);
    ASSERT_TRUE(drawn) << error;
    ASSERT_EQ(drawn->Width(), source->Width());
    ASSERT_EQ(drawn->Height(), source->Height());
    EXPECT_GT(PicturePsnr(*source, *drawn), floor);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
}

// Pages that are JPEGs already go into the PDF byte for byte: a comic page,
// a plain JPEG file and a TIFF page stored as one JPEG. Renderers then show
// what libjpeg decodes from the source, with no second generation;
// --recompress codes them again like any other page.
TEST_F(ConvertCli, JpegPagesPassThroughUnchanged) {
  if (!HaveProgram("qpdf") || !HaveProgram("djpeg") || !HaveProgram("mutool") ||
      !HaveProgram("tiffcp")) {
    GTEST_SKIP() << "needs qpdf, djpeg, mutool and tiffcp";
  }
  const std::string photo = dir_ / "photo.jpg";
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "333x222", "plasma:fractal", "-seed", "7", "-quality",
                     "90", "-density", "200", "-units", "PixelsPerInch", photo}));
  const std::string pages = dir_ / "pages";
  fs::create_directories(pages);
  fs::copy_file(photo, pages + "/001.jpg");
  const std::string cbz = dir_ / "comic.cbz";
  ASSERT_TRUE(RunOk({"bsdtar", "--format", "zip", "-cf", cbz, "-C", pages, "001.jpg"}));
  const std::string tif = dir_ / "photo.tif";
  ASSERT_TRUE(RunOk({kImageMagick, photo, "-compress", "none", dir_ / "plain.tif"}));
  ASSERT_TRUE(RunOk({"tiffcp", "-c", "jpeg:90", "-r", "240", dir_ / "plain.tif", tif}));
  const std::string reference = dir_ / "reference.ppm";
  ASSERT_TRUE(RunOk({"djpeg", "-outfile", reference, photo}));
  std::string error;
  Ref<PageImage> source = ReadPnm(reference, &error);
  ASSERT_TRUE(source) << error;

  for (const std::string& document : {cbz, photo, tif}) {
    SCOPED_TRACE(document);
    const std::string pdf = dir_ / "jpeg.pdf";
    ProcessResult r = RunProcess({kConvert, "--force", document, pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ExpectValidPdf(pdf);
    ProcessResult images = RunProcess({"pdfimages", "-list", pdf});
    EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 3) << images.out;
    EXPECT_NE(images.out.find("jpeg"), std::string::npos) << images.out;
    ASSERT_TRUE(RunOk({"pdfimages", "-j", pdf, dir_ / "stream"}));
    const std::string stream = ReadAll(dir_ / "stream-000.jpg");
    if (document != tif) {
      EXPECT_TRUE(stream == ReadAll(photo)) << "the stream is not the source's bytes";
    }
    ASSERT_TRUE(RunOk(
        {"mutool", "draw", "-q", "-r", "200", "-c", "rgb", "-o", dir_ / "mupdf.ppm", pdf, "1"}));
    ASSERT_TRUE(RunOk({"pdftoppm", "-r", "200", "-singlefile", pdf, dir_ / "poppler"}));
    for (const std::string& shown : {dir_ / "mupdf.ppm", dir_ / "poppler.ppm"}) {
      Ref<PageImage> drawn = ReadPnm(shown, &error);
      ASSERT_TRUE(drawn) << error;
      ASSERT_EQ(drawn->Width(), source->Width()) << shown;
      ASSERT_EQ(drawn->Height(), source->Height()) << shown;
      // The TIFF's stream is the same picture coded once more by tiffcp.
      if (document != tif) {
        EXPECT_EQ(PicturePsnr(*source, *drawn), 99) << shown << ": not what libjpeg decodes";
      }
    }
  }
  const std::string pdf = dir_ / "again.pdf";
  ASSERT_EQ(RunProcess({kConvert, "--force", "--recompress", photo, pdf}).exit_code, 0);
  ASSERT_TRUE(RunOk({"pdfimages", "-j", pdf, dir_ / "again"}));
  EXPECT_FALSE(ReadAll(dir_ / "again-000.jpg") == ReadAll(photo));
}

// Compound DjVu pages keep the layers their encoder made: the PDF draws
// the text through DjVu's own mask (exactly its pixels), looks at least as
// much like ddjvu's page in MuPDF as the split of the rendered page does,
// and takes far fewer bytes. poppler upsamples the stored background with
// its own filter where the split's background was upsampled by DjVuLibre
// itself, so there the kept page may trail the split by up to 1.5 dB.
TEST_F(ConvertCli, DjvuCompoundPagesKeepTheirLayers) {
  if (!HaveProgram("ddjvu") || !HaveProgram("mutool") || !HaveProgram("pdftoppm") ||
      !HaveProgram("pdfimages")) {
    GTEST_SKIP() << "needs ddjvu, mutool, pdftoppm and pdfimages";
  }
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "djvu";
  const std::pair<const char*, int> cases[] = {
      {"djvunet/test002C.djvu", 1},
      {"djvujs/colorbook.djvu", 2},
      {"djvu-rs/conquete_paix.djvu", 1},
  };
  int checked = 0;
  for (const auto& [name, page] : cases) {
    const fs::path djvu = corpus / name;
    if (!fs::exists(djvu)) continue;
    SCOPED_TRACE(djvu.string() + " page " + std::to_string(page));
    const std::string p = std::to_string(page);
    // One page of the book, so both ways convert the same thing quickly.
    const std::string single = dir_ / "page.djvu";
    ASSERT_TRUE(
        RunOk({"djvused", djvu.string(), "-e", "select " + p + "; save-page-with " + single}));
    const std::string reference = dir_ / "reference.ppm";
    ASSERT_TRUE(RunOk({"ddjvu", "-format=ppm", single, reference}));
    std::string error;
    Ref<PageImage> source = ReadPnm(reference, &error);
    ASSERT_TRUE(source) << error;

    double psnr[2][2] = {};
    uintmax_t bytes[2] = {};
    const char* ways[] = {"keep", "split"};
    for (int way = 0; way < 2; ++way) {
      const std::string pdf = dir_ / (std::string(ways[way]) + ".pdf");
      ProcessResult r =
          RunProcess({kConvert, "--force", std::string("--djvu-layers=") + ways[way], single, pdf});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      ExpectValidPdf(pdf);
      bytes[way] = fs::file_size(pdf);
      const std::string w = std::to_string(source->Width()), h = std::to_string(source->Height());
      ASSERT_TRUE(RunOk({"mutool", "draw", "-q", "-c", "rgb", "-w", w, "-h", h, "-o",
                         dir_ / "mupdf.ppm", pdf, "1"}));
      ASSERT_TRUE(RunOk(
          {"pdftoppm", "-scale-to-x", w, "-scale-to-y", h, "-singlefile", pdf, dir_ / "poppler"}));
      int r_index = 0;
      for (const std::string& shown : {dir_ / "mupdf.ppm", dir_ / "poppler.ppm"}) {
        Ref<PageImage> drawn = ReadPnm(shown, &error);
        ASSERT_TRUE(drawn) << error;
        ASSERT_EQ(drawn->Width(), source->Width());
        ASSERT_EQ(drawn->Height(), source->Height());
        psnr[way][r_index++] = PicturePsnr(*source, *drawn);
      }
    }
    EXPECT_GE(psnr[0][0], psnr[1][0] - 0.1) << "MuPDF: kept layers look less like the page";
    EXPECT_GE(psnr[0][1], psnr[1][1] - 1.5) << "poppler: kept layers look less like the page";
    EXPECT_LT(bytes[0], bytes[1]) << "kept layers take more bytes than the split";
    std::cout << "[ INFO     ] " << name << " p" << page << ": keep " << bytes[0] << " B, "
              << psnr[0][0] << "/" << psnr[0][1] << " dB; split " << bytes[1] << " B, "
              << psnr[1][0] << "/" << psnr[1][1] << " dB (MuPDF/poppler)\n";

    // The text pixels: the PDF's mask, coded losslessly, is DjVu's own
    // (pdfimages writes a mask's samples as they are: 0, painted, as white).
    const std::string g4 = dir_ / "g4.pdf";
    ASSERT_EQ(RunProcess({kConvert, "--force", "--bilevel", "g4", single, g4}).exit_code, 0);
    ASSERT_TRUE(RunOk({"ddjvu", "-format=pbm", "-mode=mask", single, dir_ / "mask.pbm"}));
    ASSERT_TRUE(RunOk({"pdfimages", g4, dir_ / "image"}));
    Ref<PageImage> want = ReadPnm(dir_ / "mask.pbm", &error);
    ASSERT_TRUE(want) << error;
    // Text in a few colours has a stencil each: together they are the mask.
    std::vector<uint8_t> drawn(static_cast<size_t>(want->Width()) * want->Height(), 0);
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().extension() != ".pbm" || entry.path().filename().string().rfind("image", 0))
        continue;
      Ref<PageImage> got = ReadPnm(entry.path().string(), &error);
      fs::remove(entry.path());
      if (!got || got->Width() != want->Width() || got->Height() != want->Height()) continue;
      found = true;
      for (int32_t y = 0; y < want->Height(); ++y) {
        for (int32_t x = 0; x < want->Width(); ++x) {
          drawn[static_cast<size_t>(y) * want->Width() + x] |= got->Row(y)[x] == 0;
        }
      }
    }
    bool same = true;
    for (int32_t y = 0; y < want->Height() && same; ++y) {
      for (int32_t x = 0; x < want->Width() && same; ++x) {
        same = drawn[static_cast<size_t>(y) * want->Width() + x] == (want->Row(y)[x] != 0);
      }
    }
    EXPECT_TRUE(same) << "the PDF's masks are not DjVu's";
    EXPECT_TRUE(found) << "no mask of the page's size in the PDF";
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
}

// A compound page whose colours cannot be decoded (a palette made for
// another mask) is split from the render DjVuLibre still gives, with one
// warning naming the page.
TEST_F(ConvertCli, DjvuPageWithDamagedLayersIsSplitWithAWarning) {
  if (!HaveProgram("djvumake") || !HaveProgram("cjb2") || !HaveProgram("djvuextract")) {
    GTEST_SKIP() << "needs djvulibre-bin";
  }
  const std::string d = dir_.path();
  const std::string script =
      "set -e; cd '" + d + "'; " + kImageMagick +
      " -size 600x396 xc:white -fill black -draw 'rectangle 20,40 580,90'"
      " -draw 'rectangle 20,140 580,190' -draw 'rectangle 20,240 580,290' -monochrome three.pbm;"
      " cjb2 three.pbm three.djvu; " +
      kImageMagick +
      " -size 600x396 xc:white -fill black -draw 'rectangle 50,50 100,100' -monochrome one.pbm;"
      " cjb2 one.pbm one.djvu;"
      " djvumake colours.djvu INFO=600,396,300 Sjbz=three.djvu"
      " 'FGbz=#ff0000:0,0,600,120#00a000:0,120,600,100#0000ff:0,220,600,176';"
      " djvuextract colours.djvu FGbz=colours.fgbz;"
      " djvumake broken.djvu INFO=600,396,300 Sjbz=one.djvu FGbz=colours.fgbz";
  ASSERT_TRUE(RunOk({"sh", "-c", "(" + script + ") >/dev/null 2>&1"}));
  const std::string pdf = dir_ / "broken.pdf";
  ProcessResult r = RunProcess({kConvert, "--force", dir_ / "broken.djvu", pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("page 1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("split"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  ExpectValidPdf(pdf);
  // The page whose palette fits its mask keeps its layers, with no warning.
  r = RunProcess({kConvert, "--force", dir_ / "colours.djvu", dir_ / "colours.pdf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ProcessResult images = RunProcess({"pdfimages", "-list", dir_ / "colours.pdf"});
  EXPECT_NE(images.out.find("stencil"), std::string::npos) << images.out;
}

// One document of each reader kind: the page MuPDF draws from our PDF, at
// the page's own pixel size, looks like the page the format's own tool
// draws (a PSNR floor: backgrounds are JPEG and symbols may be shared), and
// both renderers at the source's resolution give the source's pixel size.
// Sizes and resolutions are chosen so that pages are fractions of a point.
TEST_F(ConvertCli, EveryReaderKindRendersLikeItsOwnTool) {
  if (!HaveProgram("mutool") || !HaveProgram("ddjvu")) GTEST_SKIP() << "needs mutool and ddjvu";
  struct Case {
    std::string document;
    int page;                         // one-based
    std::vector<std::string> oracle;  // writes the reference picture to the last argument
    int dpi = 0;                      // the source's resolution; 0 when it has none
  };
  const std::string examples = std::string(ZENDRY_TEST_DATA_DIR) + "/../../examples";
  const std::string sample = examples + "/sample.djvu";
  std::vector<Case> cases;
  for (int page = 1; page <= 3; ++page) {
    cases.push_back(
        {sample, page, {"ddjvu", "-format=ppm", "-page=" + std::to_string(page), sample}, 150});
  }
  // A PCX, a plain PNG and a CBZ of two pages, made here.
  const std::string pcx = dir_ / "picture.pcx";
  // PNG keeps whole pixels per metre: 300 dpi is stored as 299.9994.
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "401x301", "gradient:navy-gold", "-fill", "black",
                     "-draw", "rectangle 50,50 150,80", "-colors", "200", "-type", "Palette",
                     "-density", "150", "-units", "PixelsPerInch", pcx}));
  cases.push_back({pcx, 1, {kImageMagick, pcx}, 150});
  const std::string png = dir_ / "picture.png";
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "501x351", "gradient:white-darkgreen", "-fill", "black",
                     "-draw", "circle 250,175 250,100", "-density", "300", "-units",
                     "PixelsPerInch", png}));
  cases.push_back({png, 1, {kImageMagick, png}, 300});
  const std::string pages = dir_ / "pages";
  fs::create_directories(pages);
  ASSERT_TRUE(RunOk({kImageMagick, "-size", "321x481", "gradient:pink-purple", "-density", "300",
                     "-units", "PixelsPerInch", pages + "/p10.png"}));
  ASSERT_TRUE(RunOk({kImageMagick, png, pages + "/p2.jpg"}));
  const std::string cbz = dir_ / "comic.cbz";
  ASSERT_TRUE(RunOk({"bsdtar", "--format", "zip", "-cf", cbz, "-C", pages, "p10.png", "p2.jpg"}));
  cases.push_back({cbz, 1, {kImageMagick, pages + "/p2.jpg"}, 300});  // natural order: p2 first
  cases.push_back({cbz, 2, {kImageMagick, pages + "/p10.png"}, 300});
  const fs::path tt10 = fs::path(ZENDRY_CORPUS_DIR) / "jbig2/itu-t88-2018/F01_200_TT10.jb2";
  if (fs::exists(tt10) && HaveProgram("jbig2dec")) {
    cases.push_back({tt10.string(), 1, {"jbig2dec", "-q", "-t", "pbm", tt10.string(), "-o"}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.document + " page " + std::to_string(c.page));
    const std::string reference = dir_ / "reference.ppm";
    const std::string reference_raw = dir_ / (c.oracle[0] == "jbig2dec" ? "raw.pbm" : "raw.ppm");
    std::vector<std::string> oracle = c.oracle;
    oracle.push_back(reference_raw);
    ASSERT_TRUE(RunOk(oracle));
    ASSERT_TRUE(RunOk({kImageMagick, reference_raw, "-colorspace", "sRGB", "-type", "TrueColor",
                       "-depth", "8", reference}));
    std::string error;
    Ref<PageImage> ref = ReadPnm(reference, &error);
    ASSERT_TRUE(ref) << error;

    const std::string pdf = dir_ / "kind.pdf";
    ProcessResult r = RunProcess({kConvert, "--force", c.document, pdf});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ExpectValidPdf(pdf);
    const std::string shown = dir_ / "shown.ppm";
    ASSERT_TRUE(
        RunOk({"mutool", "draw", "-q", "-c", "rgb", "-w", std::to_string(ref->Width()), "-h",
               std::to_string(ref->Height()), "-f", "-o", shown, pdf, std::to_string(c.page)}));
    ProcessResult cmp =
        RunProcess({"/usr/bin/compare", "-metric", "PSNR", reference, shown, "null:"});
    ASSERT_NE(cmp.exit_code, 2) << cmp.err;
    EXPECT_GT(std::atof(cmp.err.c_str()), 24.0) << cmp.err;
    if (c.dpi == 0) continue;
    const std::string dpi = std::to_string(c.dpi), page = std::to_string(c.page);
    ASSERT_TRUE(RunOk(
        {"pdftoppm", "-r", dpi, "-f", page, "-l", page, "-singlefile", pdf, dir_ / "at-dpi"}));
    ASSERT_TRUE(RunOk(
        {"mutool", "draw", "-q", "-r", dpi, "-c", "rgb", "-o", dir_ / "at-dpi-mu.ppm", pdf, page}));
    for (const std::string& drawn : {dir_ / "at-dpi.ppm", dir_ / "at-dpi-mu.ppm"}) {
      Ref<PageImage> image = ReadPnm(drawn, &error);
      ASSERT_TRUE(image) << error;
      EXPECT_EQ(image->Width(), ref->Width()) << drawn;
      EXPECT_EQ(image->Height(), ref->Height()) << drawn;
    }
  }
}

}  // namespace
}  // namespace zendry
