// Helpers shared by the PDF writer tests: temporary files, reading written
// PDFs back by object, fake encoder results and the qpdf oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "tests/support/process_temp_dir.h"

namespace zendry::testing_support {

// A fresh path in the test process's temporary folder, removed when it goes.
class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf =
        std::string("zendry_") + info->test_suite_name() + "_" + info->name() + "_" + name;
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    path_ = test::ProcessTempDir() + leaf;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of object `number` (1-based), from its "N 0 obj" line to its
// "endobj" line inclusive; empty when absent.
inline std::string ObjectText(const std::string& pdf, int number) {
  const std::string head = std::to_string(number) + " 0 obj\r\n";
  size_t at = pdf.rfind("\n" + head);
  if (at == std::string::npos) return {};
  ++at;
  const size_t end = pdf.find("endobj\r\n", at);
  if (end == std::string::npos) return {};
  return pdf.substr(at, end + 8 - at);
}

// Number of "N 0 obj" lines.
inline int CountObjects(const std::string& pdf) {
  int n = 0;
  for (size_t at = pdf.find(" 0 obj\r\n"); at != std::string::npos;
       at = pdf.find(" 0 obj\r\n", at + 1)) {
    ++n;
  }
  return n;
}

inline bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
  } else if (status) {
    *status = -1;
  }
  return out;
}

// qpdf --check on a written file; a missing qpdf skips only this check.
inline void ExpectQpdfClean(const std::string& path) {
  if (!HaveTool("qpdf")) {
    std::cout << "[ NOTE     ] qpdf not installed: structure check of " << path << " skipped\n";
    return;
  }
  int status = 0;
  const std::string out = RunCommand("qpdf --check '" + path + "'", &status);
  EXPECT_EQ(status, 0) << "qpdf --check " << path << ":\n" << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

inline Ref<ByteBlock> BlockOf(const std::string& bytes) {
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
  std::memcpy(data, bytes.data(), bytes.size());
  return Ref<ByteBlock>::Adopt(new OwnedByteBlock(data, bytes.size(), true));
}

inline Ref<PageImage> Image(PageKind kind, int32_t width, int32_t height) {
  return PageImage::Make(kind, width, height, 0);
}

// An 8 x 8 mid-grey baseline JPEG, so that readers which decode DCT streams
// (qpdf --check does) find a valid one.
inline const std::string& TinyJpeg() {
  static const unsigned char kBytes[] = {
      0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C,
      0x0A, 0x10, 0x0E, 0x0D, 0x0E, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16,
      0x18, 0x31, 0x23, 0x25, 0x1D, 0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40,
      0x48, 0x5C, 0x4E, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62,
      0x67, 0x68, 0x67, 0x3E, 0x4D, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF,
      0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00,
      0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08,
      0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x1F, 0xFF, 0xD9};
  static const std::string bytes(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
  return bytes;
}

// Encoders that return fixed bytes per route, so tests see which route ran.
inline Ref<ByteBlock> FakeJpeg(const PageImage&, float, std::string*) {
  return BlockOf(TinyJpeg());
}
inline Ref<ByteBlock> FakeJpx(const PageImage&, float, std::string*) {
  return BlockOf("JPX!");
}
inline Ref<ByteBlock> FakeCcitt(const PageImage&, std::string*) {
  return BlockOf("G4");
}
inline Ref<ByteBlock> FakeJbig2(const PageImage&, std::string*) {
  return BlockOf("JB2G");
}

// A symbol coder that buffers pages and codes each as "page<i>", with a
// settable class count per page and an optional failure of Code.
class FakeBatchCoder final : public SymbolBatchCoder {
 public:
  int32_t AddPage(const PageImage& image, std::string* error) override {
    if (fail_add || (refuse_from >= 0 && PageCount() >= refuse_from)) {
      *error = "analysis refused";
      return -1;
    }
    sizes_.push_back({image.Width(), image.Height()});
    classes_ += classes_per_page;
    return static_cast<int32_t>(sizes_.size()) - 1;
  }
  int32_t PageCount() const override { return static_cast<int32_t>(sizes_.size()); }
  int32_t ClassCount() const override { return classes_; }
  bool Code(Ref<ByteBlock>* globals, std::vector<Jbig2CodedPage>* pages,
            std::string* error) override {
    if (fail_code) {
      *error = "coding refused";
      return false;
    }
    ++batches_coded;
    *globals = BlockOf("globals" + std::to_string(batches_coded));
    for (size_t i = 0; i < sizes_.size(); ++i) {
      pages->push_back({BlockOf("page" + std::to_string(i)), sizes_[i].first, sizes_[i].second});
    }
    return true;
  }
  void Clear() override {
    sizes_.clear();
    classes_ = 0;
  }

  int32_t classes_per_page = 1;
  bool fail_add = false;
  int32_t refuse_from = -1;  // AddPage refuses once the batch holds this many pages
  bool fail_code = false;
  int batches_coded = 0;

 private:
  std::vector<std::pair<int32_t, int32_t>> sizes_;
  int32_t classes_ = 0;
};

// The coder the next writer makes; tests keep a pointer to steer it.
inline Ref<FakeBatchCoder>& NextBatchCoder() {
  static Ref<FakeBatchCoder> coder;
  return coder;
}
inline Ref<SymbolBatchCoder> MakeFakeBatchCoder(double, double, bool, std::string*) {
  return NextBatchCoder();
}

inline ImageEncoders FakeEncoders() {
  ImageEncoders e;
  e.jpeg = &FakeJpeg;
  e.jpx = &FakeJpx;
  e.ccitt_g4 = &FakeCcitt;
  e.jbig2_generic = &FakeJbig2;
  e.symbol_batch = &MakeFakeBatchCoder;
  return e;
}

}  // namespace zendry::testing_support
