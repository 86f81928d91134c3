/*
 * Makes test pictures, lays them out in memory as the encoder takes them, and hands the encoder's
 * bytes to opj_decompress, whose PNM output becomes a picture again for comparison. The usual path
 * is a picture through ToPageImage, Encode and Decode, then equality or Psnr against the one it
 * started from. Decode relies on ParseStream for the component count, which picks the output
 * format, and on RunProgram for the exit status and messages. The state kept between calls is two
 * atomic counters that number the temporary files, so that calls within a process use separate
 * names.
 */
#include "jpx_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "codecs/jpx/jpx_encoder.h"
#include "tests/support/process_temp_dir.h"

// POSIX leaves this declaration to the program. It must stay at global scope: inside the namespace
// it would name a different variable from the C library's.
extern char** environ;

namespace zendry::jpx_test {

Picture MakeScanPicture(int width, int height, int channels, uint32_t seed) {
  Picture p{width, height, channels, {}};
  p.samples.resize(static_cast<size_t>(width) * height * channels);
  // One generator feeds the phase, the strokes and then the noise, so adding, removing or
  // reordering a draw changes everything drawn after it.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double phase = (rng() % 1000) / 100.0;
  // Dark strokes as rows of "text", and one coloured box.
  std::vector<uint8_t> ink(static_cast<size_t>(width) * height, 0);
  for (int i = 0; i < 40; ++i) {
    // The modulus is one more than the side, so a stroke may start just past the edge and draw
    // nothing; std::min cuts the others off at the border.
    const int x0 = rng() % (width + 1), y0 = rng() % (height + 1);
    const int len = 1 + rng() % (1 + width / 3), thick = 1 + rng() % 3;
    for (int y = y0; y < std::min(height, y0 + thick); ++y) {
      for (int x = x0; x < std::min(width, x0 + len); ++x)
        ink[static_cast<size_t>(y) * width + x] = 1;
    }
  }
  // The + 1 keeps the box at least one pixel wide and high, even in a 1 × 1 picture. For 70 × 50
  // it covers x 17 to 40 and y 16 to 28, the upper bounds being exclusive.
  const int bx0 = width / 4, by0 = height / 3, bx1 = bx0 + width / 3 + 1,
            by1 = by0 + height / 4 + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double base[3];
      for (int c = 0; c < 3; ++c) {
        // Each channel's wave has its own horizontal frequency, so colour differences vary across
        // the page; the last term darkens only the third channel, by up to 30 towards the bottom.
        base[c] = 190 + 45 * std::sin(phase + (x * (c + 1)) / 97.0 + y / 131.0) -
                  30.0 * y / (height + 1) * (c == 2);
      }
      const bool in_box = x >= bx0 && x < bx1 && y >= by0 && y < by1;
      const bool dark = ink[static_cast<size_t>(y) * width + x];
      uint8_t* px = p.At(x, y);
      for (int c = 0; c < channels; ++c) {
        double v = channels == 1 ? (base[0] + base[1] + base[2]) / 3 : base[c];
        // The order sets what covers what: the box replaces the shading, a stroke replaces the
        // box, and noise lies over all of them.
        if (in_box) v = channels == 1 ? 90 : (c == 0 ? 220 : c == 1 ? 40 : 60);
        if (dark) v = 25;
        v += noise(rng);
        // The clamp has to come before the cast, since noise can push a value outside 0 to 255 and
        // the narrowing would wrap it.
        px[c] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
    }
  }
  return p;
}

Picture MakeExtremePicture(int width, int height, int channels) {
  // The five-level low-pass filter: the 5/3 analysis low-pass (-1 2 6 2 -1)/8
  // cascaded with its upsampled copies; 125 taps, centred on tap 62.
  std::vector<double> low = {1.0};
  for (int level = 0; level < 5; ++level) {
    const int step = 1 << level;
    const double taps[5] = {-1 / 8.0, 2 / 8.0, 6 / 8.0, 2 / 8.0, -1 / 8.0};
    // Spreading the taps by step lengthens the filter by 4 × step: 1 + 4 × (1 + 2 + 4 + 8 + 16) =
    // 125.
    std::vector<double> next(low.size() + 4 * step, 0.0);
    for (size_t i = 0; i < low.size(); ++i) {
      for (int t = 0; t < 5; ++t) next[i + t * step] += low[i] * taps[t];
    }
    low = std::move(next);
  }
  const int half = static_cast<int>(low.size() / 2);
  // LL coefficient (k, l) of level 5 sees the samples around (32k, 32l).
  const int cx = std::max(0, width / 64) * 32, cy = std::max(0, height / 64) * 32;
  Picture p{width, height, channels, {}};
  // Samples outside the filter's reach, or where its product is zero, stay at mid-grey, which the
  // level shift of 8-bit samples turns into 0.
  p.samples.assign(static_cast<size_t>(width) * height * channels, 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int tx = x - cx + half, ty = y - cy + half;
      if (tx < 0 || ty < 0 || tx >= static_cast<int>(low.size()) ||
          ty >= static_cast<int>(low.size())) {
        continue;
      }
      const double f = low[tx] * low[ty];
      if (f == 0) continue;
      uint8_t* px = p.At(x, y);
      if (channels == 1) {
        px[0] = f > 0 ? 255 : 0;
      } else {
        px[0] = px[2] = f > 0 ? 255 : 0;  // magenta against green
        px[1] = f > 0 ? 0 : 255;
      }
    }
  }
  return p;
}

Ref<PageImage> ToPageImage(const Picture& picture, PageKind kind, int32_t flags, int padding) {
  Ref<PageImage> image = MakeRef<PageImage>();
  const int bpp = BytesPerPixel(kind);
  image->SetKind(kind);
  image->SetWidth(picture.width);
  image->SetHeight(picture.height);
  image->SetFlags(flags);
  image->SetStride(picture.width * bpp + padding);
  std::string error;
  EXPECT_TRUE(image->Allocate(&error)) << error;
  // Seeded from the size, so the junk repeats from run to run, while an encoder that read these
  // bytes would give different output for different paddings.
  std::mt19937 junk(picture.width * 31 + picture.height);
  for (int y = 0; y < picture.height; ++y) {
    // With 33 rows and kBottomUp, picture row 0 is stored in row 32; kRightToLeft mirrors columns
    // the same way. Both can apply at once.
    const int stored_y = (flags & kBottomUp) ? picture.height - 1 - y : y;
    uint8_t* row = image->Row(stored_y);
    for (int i = picture.width * bpp; i < picture.width * bpp + padding; ++i) row[i] = junk();
    for (int x = 0; x < picture.width; ++x) {
      const int stored_x = (flags & kRightToLeft) ? picture.width - 1 - x : x;
      uint8_t* out = row + stored_x * bpp;
      const uint8_t* in = picture.At(x, y);
      if (kind == kKindGrey) {
        out[0] = picture.channels == 1 ? in[0] : static_cast<uint8_t>((in[0] + in[1] + in[2]) / 3);
      } else {
        const uint8_t r = in[0], g = picture.channels == 1 ? in[0] : in[1],
                      b = picture.channels == 1 ? in[0] : in[2];
        // Pictures hold red first, page images blue first, so the order is swapped here.
        out[0] = b;
        out[1] = g;
        out[2] = r;
        if (kind == kKindBgrx) out[3] = static_cast<uint8_t>(junk());
      }
    }
  }
  return image;
}

std::vector<uint8_t> Encode(const PageImage& image, float rate, int threads, bool irreversible) {
  JpxEncoder encoder;
  encoder.SetThreads(threads);
  encoder.SetIrreversible(irreversible);
  Ref<ByteBlock> block;
  std::string error;
  const bool ok = encoder.Encode(image, rate, &block, &error);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(ok) << error;
  if (!ok) return {};
  return {block->Data(), block->Data() + block->Size()};
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  static std::atomic<int> serial{0};
  const std::string log = test::ProcessTempDir() + "run" + std::to_string(serial++) + ".txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: stdout must already point at the log when stderr is
  // copied from it, or stderr would go to the test's own output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn; the list must end with a
  // null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (output) {
    std::ifstream in(log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    *output = s.str();
  }
  std::remove(log.c_str());
  // A program ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveOpenJpeg() {
  // Any exit status will do, as a help option may exit non-zero; only -1 means that it did not
  // run.
  return RunProgram({"opj_decompress", "-h"}) >= 0;
}

namespace {

// The next header number of a PNM file, past white space and comments.
bool ReadNumber(std::istream& in, int* v) {
  for (int c = in.peek(); c == '#' || std::isspace(c); c = in.peek()) {
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else {
      in.get();
    }
  }
  return static_cast<bool>(in >> *v);
}

// PGM (P5) or PPM (P6) with maxval 255, as opj_decompress writes them.
bool ReadPnm(const std::string& path, Picture* p) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  int maxval = 0;
  if (!in.read(magic, 2) || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) return false;
  if (!ReadNumber(in, &p->width) || !ReadNumber(in, &p->height) || !ReadNumber(in, &maxval) ||
      maxval != 255) {
    return false;
  }
  // Exactly one white-space byte separates maxval from the samples. Skipping more would swallow a
  // first sample that happens to equal a space or newline, such as 32 or 10.
  in.get();
  p->channels = magic[1] == '5' ? 1 : 3;
  p->samples.resize(static_cast<size_t>(p->width) * p->height * p->channels);
  in.read(reinterpret_cast<char*>(p->samples.data()),
          static_cast<std::streamsize>(p->samples.size()));
  return static_cast<size_t>(in.gcount()) == p->samples.size();
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& stream) {
  static std::atomic<int> serial{0};
  Decoded d;
  std::vector<Segment> segments;
  std::vector<uint8_t> tile;
  // Stays 1 when the stream does not parse; the decoder still runs, so its own complaint reaches
  // the error text.
  int components = 1;
  // A JP2 file holds the code stream after its 85 bytes of boxes.
  const bool jp2 = stream.size() > 85 && stream[4] == 'j' && stream[5] == 'P';
  const std::vector<uint8_t> code(stream.begin() + (jp2 ? 85 : 0), stream.end());
  if (ParseStream(code, &segments, &tile) && !segments.empty()) {
    // The component count follows the 2 capability bytes and eight 4-byte sizes and offsets of the
    // SIZ body: 2 + 32 = 34.
    components = static_cast<int>(Be16(segments[0].body, 34));
  }
  const std::string base = test::ProcessTempDir() + "opj" + std::to_string(serial++);
  const std::string in = base + (jp2 ? ".jp2" : ".j2c");
  const std::string out = base + (components == 1 ? ".pgm" : ".ppm");
  {
    // The enclosing block closes the file, so all bytes are written out before the decoder opens
    // it.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  }
  std::string log;
  const int status = RunProgram({"opj_decompress", "-i", in, "-o", out}, &log);
  // opj_decompress reports some damage only as a message, still exiting 0.
  if (status != 0 || log.find("ERROR") != std::string::npos ||
      log.find("WARNING") != std::string::npos) {
    d.error = "opj_decompress exit " + std::to_string(status) + ": " + log;
  } else if (!ReadPnm(out, &d.picture)) {
    d.error = "opj_decompress wrote no readable " + out;
  } else {
    d.ok = true;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return d;
}

double Psnr(const Picture& a, const Picture& b) {
  // Only sample counts are compared, so 2 × 3 and 3 × 2 pictures pass this check. An error of 1 in
  // every sample gives about 48.1 dB.
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const double d = static_cast<double>(a.samples[i]) - b.samples[i];
    sum += d * d;
  }
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * a.samples.size() / sum);
}

bool ParseStream(const std::vector<uint8_t>& s, std::vector<Segment>* segments,
                 std::vector<uint8_t>* tile) {
  segments->clear();
  if (s.size() < 4 || Be16(s, 0) != 0xFF4F || Be16(s, s.size() - 2) != 0xFFD9) return false;
  size_t at = 2;
  while (at + 4 <= s.size()) {
    const uint16_t marker = static_cast<uint16_t>(Be16(s, at));
    // The length counts its own two bytes but not the marker, so a segment takes 2 + length bytes
    // and its body length - 2.
    const size_t length = Be16(s, at + 2);
    if (length < 2 || at + 2 + length > s.size()) return false;
    segments->push_back(
        {marker, std::vector<uint8_t>(s.begin() + at + 4, s.begin() + at + 2 + length)});
    at += 2 + length;
    if (marker != 0xFF90) continue;
    // SOT: Psot counts from the SOT marker to the end of the tile data.
    const size_t psot = Be32(segments->back().body, 2);
    // The SOT segment is 12 bytes, so at - 12 is its start; the tile-part plus the 2-byte EOC must
    // end the stream exactly, which admits a single tile-part. With SOT at 100 and 30 data bytes,
    // Psot is 12 + 2 + 30 = 44 and the size 100 + 44 + 2 = 146.
    if (at + 2 > s.size() || Be16(s, at) != 0xFF93 || at - 12 + psot + 2 != s.size()) return false;
    tile->assign(s.begin() + at + 2, s.end() - 2);
    return true;
  }
  return false;
}

}  // namespace zendry::jpx_test
