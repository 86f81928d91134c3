/*
 * Gives the reader tests their scratch folders, shell access and picture comparison. Tests turn a
 * PageImage into a Picture with Seen, get a second Picture from another tool or file, and compare
 * the two exactly or by channel difference. Quote is meant for each path that goes into a command
 * for RunShell or Output.
 */
#include "tests/sources/source_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/process_temp_dir.h"

namespace zendry::test {

std::string ScratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  for (char& c : name) {
    // Parameterized tests have '/' in their names, which would make nested folders.
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir = std::filesystem::path(ProcessTempDir()) / "sources" / name;
  // A second call in the same test empties the folder that the first one returned.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

int RunShell(const std::string& command) {
  return std::system(command.c_str());
}

std::string Output(const std::string& command) {
  std::string out;
  // The deleter runs pclose on return, which waits for the command. Its exit status is dropped, so
  // a failed command shows only as missing output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so it closes, adds \' and reopens:
      // it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Picture Seen(const PageImage& image) {
  Picture p;
  p.width = image.Width();
  p.height = image.Height();
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  const int bpp = BytesPerPixel(image.Kind());
  const bool mirrored = (image.Flags() & kRightToLeft) != 0;
  const bool bottom_up = (image.Flags() & kBottomUp) != 0;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = image.Row(bottom_up ? p.height - 1 - y : y);
    for (int32_t x = 0; x < p.width; ++x) {
      // In a mirrored row of width 3, x = 0 reads sample 2. Colour samples are stored blue, green,
      // red; a fourth byte is ignored.
      const uint8_t* px = row + (mirrored ? p.width - 1 - x : x) * bpp;
      uint32_t v;
      switch (image.Kind()) {
        case kKindBilevel: v = *px ? 0x000000 : 0xFFFFFF; break;
        case kKindGrey: v = *px * 0x010101u; break;
        default: v = (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
      }
      p.pixels[static_cast<size_t>(y) * p.width + x] = v;
    }
  }
  return p;
}

int MaxChannelDifference(const Picture& a, const Picture& b) {
  // One more than two 8-bit channels can differ, so even a limit of 255 fails on a size mismatch.
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d =
          std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
      if (d > worst) worst = d;
    }
  }
  return worst;
}

double MeanChannelDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  // Avoids dividing zero by zero for two empty pictures.
  if (a.pixels.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      sum += std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
    }
  }
  return sum / (3.0 * a.pixels.size());
}

}  // namespace zendry::test
