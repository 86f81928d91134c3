// What the image decoders claim before they fail: a file whose header
// declares a page of gigabytes but whose data fails at once must be refused
// before that page exists, and a plain image file is opened from its header
// alone. Each case runs in a child process whose address space is capped
// well below the declared page, so an allocation of it shows as a failure
// for want of memory instead of the data's own reason.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sources/image/image_decoders.h"
#include "sources/image/image_reader.h"
#include "tests/sources/image/image_fixture.h"

// Sanitizers reserve shadow memory far beyond any cap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENDRY_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZENDRY_SHADOW_MEMORY 1
#endif
#endif

namespace zendry::test {
namespace {

// The process's address space now, in bytes.
int64_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `work` in a child whose address space may grow by `room` bytes; what
// it writes to `note` (a reason) comes back. True when `work` returned true.
bool InCappedChild(int64_t room, const std::function<bool(std::string*)>& work, std::string* note) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    *note = "cannot fork";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const rlim_t cap = static_cast<rlim_t>(AddressSpace() + room);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    std::string text;
    const bool ok = work(&text);
    (void)!write(fds[1], text.data(), text.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) note->append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int64_t kRoom = int64_t{512} << 20;

std::string Hostile(const char* name) {
  return std::string(ZENDRY_CORPUS_DIR) + "/hostile/" + name;
}

// A GIF of a 26000 × 26000 screen, about 2 GB as a page, whose only image
// ends its data with its first code.
std::vector<uint8_t> EndlessGif() {
  // clang-format off
  return {'G', 'I', 'F', '8', '9', 'a',
          0x90, 0x65, 0x90, 0x65, 0x80, 0, 0,          // the screen, two colours
          0, 0, 0, 0xFF, 0xFF, 0xFF,                   // black, white
          ',', 0, 0, 0, 0, 0x90, 0x65, 0x90, 0x65, 0,  // the image, as large
          2, 1, 0x05, 0,                               // code size 2; the end code
          ';'};
  // clang-format on
}

// A lossless WebP header declaring 16383 × 16383 with alpha (1 GiB as our
// page), its RIFF size promising data that is not there.
std::vector<uint8_t> CutWebp() {
  // clang-format off
  std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 12, 0, 1, 0, 'W', 'E', 'B', 'P',
                               'V', 'P', '8', 'L', 0, 0, 1, 0, 0x2F};
  // clang-format on
  const uint32_t bits = 16382u | 16382u << 14 | 1u << 28;  // sizes less one, then alpha
  for (int k = 0; k < 4; ++k) webp.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  webp.resize(64, 0);
  return webp;
}

TEST(EarlyFailure, NoPageIsAllocatedForDataThatFailsAtOnce) {
#ifdef ZENDRY_SHADOW_MEMORY
  GTEST_SKIP() << "a sanitizer's shadow memory defeats an address-space cap";
#endif
  if (!std::filesystem::exists(Hostile(""))) GTEST_SKIP() << "no corpus at " << Hostile("");
  std::vector<uint8_t> bmp = ReadBytes(Hostile("bmp_46000x46000_rle8_eob_1080B.bmp"));
  ASSERT_EQ(bmp.size(), 1080u);
  bmp[1078] = 5;  // a run of five pixels instead of the end of the bitmap
  bmp[1079] = 0;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"hostile PNG", ReadBytes(Hostile("png_46000x46000_291B.png")),
       "PNG: too little image data for 46000x46000 pixels"},
      {"RLE bitmap cut short", bmp, "BMP: RLE data ends before the image is complete"},
      {"GIF ending in its first code", EndlessGif(), "GIF: "},
      {"WebP cut short", CutWebp(), "WebP: truncated data"},
      {"TIFF header without strips", ReadBytes(Hostile("tiff_46000x46000_hdr_1146B.tif")),
       "TIFF: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const bool decoded = InCappedChild(
        kRoom,
        [&](std::string* note) {
          DecodedImage out;
          return DecodeImage(c.bytes.data(), c.bytes.size(), &out, note);
        },
        &reason);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_EQ(reason.find("memory"), std::string::npos) << reason;
  }
}

// The hostile bitmap is a valid, white 46000 × 46000 page: Open gives its
// size without decoding it, so a caller can refuse it unread.
TEST(EarlyFailure, PlainImagesOpenFromTheirHeader) {
#ifdef ZENDRY_SHADOW_MEMORY
  GTEST_SKIP() << "a sanitizer's shadow memory defeats an address-space cap";
#endif
  const std::string path = Hostile("bmp_46000x46000_rle8_eob_1080B.bmp");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus file " << path;
  std::string size;
  EXPECT_TRUE(InCappedChild(
      kRoom,
      [&](std::string* note) {
        auto reader = MakeRef<ImageReader>();
        if (reader->Open(path) != 0) {
          *note = reader->LastError();
          return false;
        }
        *note = std::to_string(reader->PageWidth(0)) + "x" + std::to_string(reader->PageHeight(0));
        return true;
      },
      &size))
      << size;
  EXPECT_EQ(size, "46000x46000");
}

}  // namespace
}  // namespace zendry::test
