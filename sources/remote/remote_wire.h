// The byte format between a reader in a worker process and its parent: a
// fixed-size request, and a reply framed by its length whose fields the
// parent reads one at a time, each checked against what the frame has left,
// so a confused or dying worker gives a reason, never an overrun or a hang.
// Pixel buffers go through the memory the two share when there is some
// (pixel_area.h), otherwise over the socket in large writes straight from
// the worker's image and straight into the parent's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"
#include "sources/remote/pixel_area.h"

namespace zendry::remote {

// "ZPW3": this version of the format, in every request and in the worker's
// greeting; the two ends are built together and move on together.
constexpr uint32_t kFormatVersion = 0x5a505733;

enum class Call : uint8_t {
  kHello = 0,  // the worker's first reply, unasked: the document opened
  kPageInfo = 1,
  kGetPage = 2,
  kSourceJpeg = 3,
  kStoredLayers = 4,
  kPageText = 5,
  kPageLinks = 6,
  kPageTitle = 7,
  kMetadata = 8,
  // The page's decoding and result bytes; the request's scale is 1 for
  // layers, 0 for a render.
  kDecodingBytes = 9,
};
constexpr uint8_t kLastCall = 9;

struct Request {
  Call call = Call::kHello;
  int32_t index = 0;
  double scale = 1.0;
  // What the worker may keep once it has answered: the pixels it hands
  // over in the shared area (more go inline) and, besides them, its freed
  // memory.
  uint64_t keep = 0;
};
constexpr size_t kRequestBytes = 28;
void EncodeRequest(const Request& request, uint8_t out[kRequestBytes]);
// False for bytes that are no request of this version.
bool DecodeRequest(const uint8_t in[kRequestBytes], Request* out);

// Sends and receives whole buffers over a stream socket, through EINTR and
// partial transfers, without SIGPIPE. False on error or end of stream.
bool SendAll(int fd, const void* data, size_t size);
bool ReceiveAll(int fd, void* data, size_t size);

// A reply being put together: small fields are copied, large blocks are
// referenced until Send, so they must outlive it.
class ReplyWriter {
 public:
  // Pixels go into `pixels` when it has room; inline without it.
  explicit ReplyWriter(PixelWriter* pixels = nullptr) : pixels_(pixels) {}
  void U8(uint8_t value);
  void I32(int32_t value);
  void U32(uint32_t value);
  void U64(uint64_t value);
  void F64(double value);
  void String(const std::string& text);
  void Text16(const std::u16string& text);
  void Block(const uint8_t* data, size_t size);
  // Presence, the header, then stride × height bytes of pixels or where
  // in the shared area they are.
  void Image(const PageImage* image);
  // The frame's length, then everything; false when the peer has gone.
  bool Send(int fd);

 private:
  void Small(const void* data, size_t size);
  struct Piece {
    size_t small_end;  // the small bytes up to here go before `data`
    const uint8_t* data;
    size_t size;
  };
  std::vector<uint8_t> small_;
  std::vector<Piece> pieces_;
  uint64_t total_ = 0;
  PixelWriter* pixels_;
};

// Limits on waiting for a worker: for the first byte of a reply (the page
// is being decoded) and between bytes once it has begun.
struct WaitLimits {
  std::chrono::milliseconds reply{std::chrono::minutes(10)};
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
};

// Reads one reply frame. Every getter fails once one has failed (the first
// reason is kept); nothing is read past the frame.
class ReplyReader {
 public:
  // Pixels a reply places in the shared area are read from `area`; a reply
  // that names one without it is refused.
  ReplyReader(int fd, WaitLimits limits, PixelArea* area = nullptr);
  // Reads the frame's length; false when none comes.
  bool Begin();
  bool U8(uint8_t* value);
  bool Bool(bool* value);
  bool I32(int32_t* value);
  bool U32(uint32_t* value);
  bool U64(uint64_t* value);
  bool F64(double* value);
  bool String(std::string* text);
  bool Text16(std::u16string* text);
  // A count of items each at least `item_bytes` long: no more than the
  // frame can hold.
  bool Count(size_t item_bytes, uint32_t* count);
  bool Block(void* data, size_t size);
  // An image as ReplyWriter::Image sent it; none when absent. Sizes are
  // checked as PageImage::Allocate checks them.
  bool Image(Ref<PageImage>* image);
  // True when the frame was read exactly to its end.
  bool End();
  // Bytes of pixels the images read so far held, wherever they came from.
  uint64_t PixelBytes() const { return pixel_bytes_; }
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // True when the failure was a timeout (the worker is alive but silent).
  bool TimedOut() const { return timed_out_; }
  // True when the worker closed its end (it is ending or has ended).
  bool Closed() const { return closed_; }
  bool Fail(const std::string& reason);

 private:
  bool Take(void* data, size_t size);
  bool Fill(void* data, size_t size, bool first);
  int fd_;
  WaitLimits limits_;
  PixelArea* area_;
  uint64_t left_ = 0;
  uint64_t pixel_bytes_ = 0;
  bool started_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
  std::string error_;
  std::vector<uint8_t> buffer_;
  size_t buffer_pos_ = 0;
  size_t buffer_end_ = 0;
};

}  // namespace zendry::remote
