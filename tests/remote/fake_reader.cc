/*
 * Serves a made-up four-page document whose every answer can be computed in advance, and on
 * request breaks the worker's side of the exchange. The string given to Open is not a path but a
 * scenario name, kept for later. Requests then get patterned images, text, links or a failure,
 * depending on the page index. Asking for page index 2 is the trigger: the scenario may kill the
 * process, send a malformed reply or fall silent before any normal answer is made.
 */
#include "tests/remote/fake_reader.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sources/remote/pixel_area.h"
#include "sources/remote/worker_process.h"

namespace zendry::test {
namespace {

// A frame that claims more than it holds, or holds an impossible image.
void SendRaw(const void* data, size_t size) {
  // Goes straight to descriptor 3, past the server's own framing. MSG_NOSIGNAL turns a closed peer
  // into an error return instead of SIGPIPE, and that error is ignored.
  [[maybe_unused]] const ssize_t n = send(3, data, size, MSG_NOSIGNAL);
}

Ref<PageImage> Patterned(PageKind kind, int32_t width, int32_t height, int32_t flags, int seed) {
  Ref<PageImage> image = MakeRef<PageImage>();
  image->SetKind(kind);
  image->SetWidth(width);
  image->SetHeight(height);
  image->SetStride(width * BytesPerPixel(kind) + 3);  // rows padded
  image->SetFlags(flags);
  if (!image->Allocate()) return {};
  for (int32_t y = 0; y < height; ++y) {
    // The padding is filled as well, so every byte of the allocation is predictable. Values wrap
    // at 256: x = 30, y = 5, seed 0 gives 210 + 65 = 275, stored as 19.
    for (int32_t x = 0; x < image->Stride(); ++x) image->Row(y)[x] = uint8_t(x * 7 + y * 13 + seed);
  }
  return image;
}

class FakeReader final : public DocumentReader {
 public:
  // Any name other than "refuses" opens normally, so an unknown scenario simply behaves like a
  // healthy document.
  int32_t Open(const std::string& scenario) override {
    scenario_ = scenario;
    if (scenario == "refuses") {
      error_ = "not a document of this kind";
      return -1;
    }
    return 0;
  }
  int32_t PageCount() override { return 4; }
  // Width and height must match what FakePage builds for the same index.
  int32_t PageWidth(int32_t i) override { return 10 + i; }
  int32_t PageHeight(int32_t i) override { return 20 + i; }
  double ResolutionX(int32_t i) override { return 300 + i * 0.1; }
  double ResolutionY(int32_t) override { return 150.25; }

  Ref<PageImage> GetPage(int32_t index, double scale) override {
    // Runs before the scale check, so the scenario strikes at any scale. If it returns,
    // FakePage(2) is empty and the message counts that page from one, as page 3.
    if (index == 2) Misbehave();
    if (scale != 1.0) {
      error_ = "only scale 1";
      return {};
    }
    Ref<PageImage> page = FakePage(index);
    if (!page) error_ = "page 3 is damaged";
    return page;
  }

  bool GetStoredLayers(int32_t index, StoredLayers* out) override {
    // Two kinds of false: here the flag and a message mark broken layers, while the other pages
    // without layers return false and leave the flag alone.
    if (index == 3) {
      out->damaged = true;
      error_ = "the foreground layer is broken";
      return false;
    }
    if (index != 1) return false;
    // Every layer has its own size and seed, so two that were swapped on the way would be noticed.
    out->mask = Patterned(kKindBilevel, 11, 21, 0, 1);
    out->background = Patterned(kKindGrey, 4, 7, 0, 2);
    out->foreground = Patterned(kKindBgr, 2, 3, 0, 3);
    out->colour = 0x123456;
    out->colour_masks.push_back({0xff0000, 1, 2, Patterned(kKindBilevel, 3, 4, 0, 4)});
    out->colour_masks.push_back({0x00ff00, 5, 6, Patterned(kKindBilevel, 1, 1, 0, 5)});
    return true;
  }

  bool GetPageText(int32_t index, PageText* out) override {
    if (index == 1) {
      error_ = "the text layer is damaged";
      return false;
    }
    if (index != 0) return false;
    // The middle line stays empty on purpose of order: three lines must arrive, not two. The last
    // word lies outside the basic plane and takes two UTF-16 units.
    out->lines.resize(3);
    out->lines[0].words = {{u"Žluťoučký", {1, 2, 3, 4}}, {u"кот", {5, 6, 7, 8}}};
    out->lines[2].words = {{u"\U0001F600", {0, 0, 10, 20}}};
    return true;
  }

  bool GetPageLinks(int32_t index, std::vector<PageLink>* out) override {
    if (index != 0) return false;
    out->push_back({{1, 1, 5, 5}, 3, ""});
    out->push_back({{2, 2, 9, 9}, -1, "http://example.org/ä?q=1"});
    return true;
  }

  std::u16string PageTitle(int32_t index) override { return index == 1 ? u"Préface" : u""; }
  DocumentMetadata Metadata() override { return {u"Title", u"Author", u"", u"k1, k2"}; }
  std::string OpenWarning() const override { return "2 pages past a limit were left out"; }
  std::string LastError() const override { return error_; }

 private:
  void Misbehave() {
    if (scenario_ == "dies-on-page-2") kill(getpid(), SIGKILL);
    if (scenario_ == "truncates-page-2") {
      // Announces 100 bytes, delivers 2 and exits, so the reader meets the end of the stream in
      // the middle of a frame.
      const uint64_t length = 100;
      SendRaw(&length, sizeof length);
      SendRaw("\x02\x01", 2);
      _exit(0);
    }
    if (scenario_ == "garbage-on-page-2") {
      // A whole frame announcing an image of 2^30 x 2^30 pixels.
      uint8_t frame[8 + 2 + 20] = {};
      // The length leaves out its own 8 bytes: 30 - 8 = 22, so the frame is complete and only its
      // content is impossible.
      const uint64_t length = sizeof frame - 8;
      std::memcpy(frame, &length, 8);
      frame[8] = 2;  // the call
      frame[9] = 1;  // an image follows
      const int32_t header[5] = {3, 1 << 30, 1 << 30, 1 << 30, 0};
      std::memcpy(frame + 10, header, sizeof header);
      SendRaw(frame, sizeof frame);
      // Staying alive keeps the socket open, so the other side has to judge the frame itself and
      // not a lost connection.
      pause();
    }
    if (scenario_ == "area-garbage-on-page-2") {
      // A whole frame placing a 1000 x 1000 image far past the shared area.
      uint8_t frame[8 + 2 + 20 + 8] = {};
      const uint64_t length = sizeof frame - 8;
      std::memcpy(frame, &length, 8);
      frame[8] = 2;  // the call
      frame[9] = 2;  // an image in the shared area follows
      const int32_t header[5] = {3, 1000, 1000, 1000, 0};
      std::memcpy(frame + 10, header, sizeof header);
      // 2^40 bytes is one tebibyte. It is stored at position 30, right after the 8-byte length,
      // the two marker bytes and the 20-byte header.
      const uint64_t offset = uint64_t{1} << 40;
      std::memcpy(frame + 30, &offset, 8);
      SendRaw(frame, sizeof frame);
      pause();
    }
    if (scenario_ == "dies-writing-page-2") {
      // Half a page written into the shared area, and no reply.
      remote::PixelWriter area(remote::kWorkerShared);
      uint64_t offset = 0;
      // Reserves 4 MiB and fills the first 2. The process dies afterwards even if the reservation
      // fails.
      if (uint8_t* pixels = area.Reserve(size_t{4} << 20, &offset)) {
        std::memset(pixels, 0x5a, size_t{2} << 20);
      }
      kill(getpid(), SIGKILL);
    }
    if (scenario_ == "silent-on-page-2") pause();
  }

  std::string scenario_;
  std::string error_;
};

}  // namespace

// Kept outside the unnamed namespace so that other code can build the same page and compare. Index
// 2 and anything outside 0 to 3 give an empty reference; index 3 is a 13 x 23 bi-level image.
Ref<PageImage> FakePage(int32_t index) {
  if (index == 2 || index < 0 || index > 3) return {};
  static const PageKind kinds[] = {kKindBgrx, kKindBgr, kKindBgrx, kKindBilevel};
  return Patterned(kinds[index], 10 + index, 20 + index, index % 4, index);
}

Ref<DocumentReader> MakeFakeReader() {
  return MakeRef<FakeReader>();
}

}  // namespace zendry::test
