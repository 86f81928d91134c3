/*
 * Carries the calls to a page worker and its replies over a stream socket, in the machine's own
 * byte order. A request is a block of fixed size; a reply is a frame, an 8-byte length followed by
 * that many bytes. The writer gathers small values in one buffer, keeps large blocks as pointers
 * and sends nothing until Send, when the length is known. The reader takes the length in Begin,
 * charges every later read against it, and ends with End, which wants nothing left over. Its first
 * failure is kept and makes all later reads fail, so calls can be chained and checked once.
 */
#include "sources/remote/remote_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zendry::remote {
namespace {

// Far beyond any reply (a page's layers are a few images of at most 2 GiB
// each); a length past it is garbage.
constexpr uint64_t kMaxFrame = uint64_t{1} << 36;
// Texts a reader gives (reasons, titles, addresses) are short; a longer
// one is garbage.
constexpr uint32_t kMaxText = uint32_t{1} << 24;
// Used by both ends: the writer copies blocks below this size and only points at larger ones, and
// the reader takes pieces of at least this size past its buffer.
constexpr size_t kBufferBytes = size_t{1} << 16;
// How an image's pixels come: none, after its header, or in the shared area.
constexpr uint8_t kNoImage = 0;
constexpr uint8_t kInlineImage = 1;
// Must stay the highest of the three: the reader refuses any mark above it.
constexpr uint8_t kSharedImage = 2;

// The argument's type sets how many bytes are written, so a field whose type changes here must
// change in the matching Get too. memcpy is used because the fields need not fall on aligned
// addresses.
template <class T>
void Put(uint8_t*& p, T value) {
  std::memcpy(p, &value, sizeof value);
  p += sizeof value;
}

template <class T>
T Get(const uint8_t*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

// Whole seconds are shown as such: 30000 ms gives "30 s", 1500 ms gives "1500 ms".
std::string Duration(std::chrono::milliseconds limit) {
  const int64_t ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// The order and widths must match DecodeRequest, which reads the version first so that a request
// of another layout is refused before its other fields are used.
void EncodeRequest(const Request& request, uint8_t out[kRequestBytes]) {
  uint8_t* p = out;
  Put(p, kFormatVersion);
  Put(p, static_cast<uint32_t>(request.call));
  Put(p, request.index);
  Put(p, request.scale);
  Put(p, request.keep);
}

bool DecodeRequest(const uint8_t in[kRequestBytes], Request* out) {
  const uint8_t* p = in;
  if (Get<uint32_t>(p) != kFormatVersion) return false;
  const uint32_t call = Get<uint32_t>(p);
  // Checked before the cast, so that out->call only takes a number within the range of calls; on
  // refusal *out is left as it was.
  if (call == 0 || call > kLastCall) return false;
  out->call = static_cast<Call>(call);
  out->index = Get<int32_t>(p);
  out->scale = Get<double>(p);
  out->keep = Get<uint64_t>(p);
  return true;
}

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default
    // end the process.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of stream counts as failure even after some bytes have come, so a true result means that
    // `data` is full.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void ReplyWriter::Small(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  small_.insert(small_.end(), p, p + size);
  total_ += size;
}

void ReplyWriter::U8(uint8_t value) {
  Small(&value, 1);
}
void ReplyWriter::I32(int32_t value) {
  Small(&value, sizeof value);
}
void ReplyWriter::U32(uint32_t value) {
  Small(&value, sizeof value);
}
void ReplyWriter::U64(uint64_t value) {
  Small(&value, sizeof value);
}
void ReplyWriter::F64(double value) {
  Small(&value, sizeof value);
}

void ReplyWriter::String(const std::string& text) {
  // The length written is that of the shortened text, at the same limit the reader checks, so an
  // overlong text arrives cut instead of failing the reply.
  const size_t size = std::min<size_t>(text.size(), kMaxText);
  U32(static_cast<uint32_t>(size));
  Small(text.data(), size);
}

void ReplyWriter::Text16(const std::u16string& text) {
  // Counted in 16-bit units, hence half the limit; both kinds of text may take the same number of
  // bytes.
  const size_t size = std::min<size_t>(text.size(), kMaxText / 2);
  U32(static_cast<uint32_t>(size));
  Small(text.data(), size * 2);
}

// A large block is not copied: its owner must keep it alive and unchanged until Send returns. The
// piece records how much of small_ comes before it, as an offset, because small_ may move as it
// grows.
void ReplyWriter::Block(const uint8_t* data, size_t size) {
  if (size < kBufferBytes) return Small(data, size);
  pieces_.push_back({small_.size(), data, size});
  total_ += size;
}

void ReplyWriter::Image(const PageImage* image) {
  const bool present = image && image->Pixels();
  const size_t bytes = present ? static_cast<size_t>(image->Stride()) * image->Height() : 0;
  uint64_t offset = 0;
  // Small images are not worth a place in the area. When Reserve gives no room, the pixels go
  // inline, so a full or absent area costs a copy through the socket but not the image.
  uint8_t* shared =
      present && pixels_ && bytes >= kBufferBytes ? pixels_->Reserve(bytes, &offset) : nullptr;
  U8(!present ? kNoImage : shared ? kSharedImage : kInlineImage);
  if (!present) return;
  I32(KindNumber(image->Kind()));
  I32(image->Width());
  I32(image->Height());
  I32(image->Stride());
  I32(image->Flags());
  if (!shared) return Block(image->Pixels(), bytes);
  // The frame then holds just the offset, and the reader copies the pixels from there.
  std::memcpy(shared, image->Pixels(), bytes);
  U64(offset);
}

// Rebuilds the order of the writes by cutting small_ where each large piece belongs. With 30 small
// bytes and one piece added after the first 21, the parts are the length, bytes 0 to 20, the
// piece, then bytes 21 to 29.
bool ReplyWriter::Send(int fd) {
  std::vector<iovec> parts;
  parts.push_back({&total_, sizeof total_});
  size_t from = 0;
  for (const Piece& piece : pieces_) {
    if (piece.small_end > from) parts.push_back({small_.data() + from, piece.small_end - from});
    parts.push_back({const_cast<uint8_t*>(piece.data), piece.size});
    from = piece.small_end;
  }
  // An empty last part must not be added: sendmsg would return 0 for it, which the loop takes for
  // a failure.
  if (small_.size() > from) parts.push_back({small_.data() + from, small_.size() - from});
  size_t next = 0;
  while (next < parts.size()) {
    msghdr message = {};
    message.msg_iov = &parts[next];
    // The system refuses a message of more than IOV_MAX parts, so a long reply goes in several
    // rounds.
    message.msg_iovlen = std::min<size_t>(parts.size() - next, IOV_MAX);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Step past what went; a part sent in part keeps its rest.
    while (n > 0) {
      // If 12 bytes went from parts of 8 and 20, the first is finished and the second goes on with
      // 16 left.
      iovec& part = parts[next];
      const size_t step = std::min(static_cast<size_t>(n), part.iov_len);
      part.iov_base = static_cast<uint8_t*>(part.iov_base) + step;
      part.iov_len -= step;
      n -= static_cast<ssize_t>(step);
      if (part.iov_len == 0) ++next;
    }
  }
  return true;
}

ReplyReader::ReplyReader(int fd, WaitLimits limits, PixelArea* area)
    : fd_(fd), limits_(limits), area_(area) {}

// Keeps the first reason, since later failures only follow from it. Returns false so that callers
// can return its result directly.
bool ReplyReader::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  return false;
}

// Waits for bytes (the first of a reply may take as long as a page's
// decoding), then reads what there is, up to `size`.
bool ReplyReader::Fill(void* data, size_t size, bool first) {
  const std::chrono::milliseconds limit = first ? limits_.reply : limits_.idle;
  // A fixed deadline, so interrupted waits do not lengthen it. Each Fill gets a new one: a long
  // reply may take longer in all, as long as bytes keep coming.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready = {fd_, POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as waiting without end.
    const int polled = poll(&ready, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      timed_out_ = true;
      return Fail("the page worker did not answer within " + Duration(limit));
    }
    const ssize_t n = read(fd_, data, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(std::string("reading from the page worker failed: ") + strerror(errno));
    if (n == 0) {
      closed_ = true;
      return Fail(started_ ? "the page worker's reply broke off" : "the page worker ended");
    }
    // Set to the count read even when `data` is not the buffer; Take relies on this to learn how
    // much came.
    buffer_end_ = static_cast<size_t>(n);
    return true;
  }
}

bool ReplyReader::Begin() {
  // Allows just the length itself to be taken. As nothing else is left, Take asks the socket for
  // exactly 8 bytes and reads none of the body early.
  left_ = sizeof(uint64_t);
  uint64_t length = 0;
  if (!Take(&length, sizeof length)) return false;
  started_ = true;
  if (length > kMaxFrame) return Fail("the page worker sent garbage (a reply too long)");
  left_ = length;
  return true;
}

bool ReplyReader::Take(void* data, size_t size) {
  if (Failed()) return false;
  if (size > left_) return Fail("the page worker's reply is shorter than what it holds");
  // Charged for the whole piece before reading, so left_ + size below is what the frame still has
  // on the socket once the buffer is empty. In a frame of 100 bytes, a first Take of 4 leaves 96
  // and asks for up to 100.
  left_ -= size;
  auto* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (buffer_pos_ < buffer_end_) {
      const size_t step = std::min(size, buffer_end_ - buffer_pos_);
      std::memcpy(out, buffer_.data() + buffer_pos_, step);
      buffer_pos_ += step;
      out += step;
      size -= step;
      continue;
    }
    buffer_pos_ = buffer_end_ = 0;
    if (size >= kBufferBytes) {
      // Large blocks go straight to their place.
      if (!Fill(out, size, !started_)) return false;
      out += buffer_end_;
      size -= buffer_end_;
      // These bytes went to the caller, not to buffer_; without this reset the next round would
      // copy stale buffer contents.
      buffer_end_ = 0;
      continue;
    }
    if (buffer_.empty()) buffer_.resize(kBufferBytes);
    // Never past the frame: the worker sends nothing unasked.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, left_ + size));
    if (!Fill(buffer_.data(), want, !started_)) return false;
  }
  return true;
}

bool ReplyReader::U8(uint8_t* value) {
  return Take(value, 1);
}
bool ReplyReader::I32(int32_t* value) {
  return Take(value, sizeof *value);
}
bool ReplyReader::U32(uint32_t* value) {
  return Take(value, sizeof *value);
}
bool ReplyReader::U64(uint64_t* value) {
  return Take(value, sizeof *value);
}
bool ReplyReader::F64(double* value) {
  return Take(value, sizeof *value);
}

bool ReplyReader::Bool(bool* value) {
  uint8_t byte = 0;
  if (!U8(&byte)) return false;
  if (byte > 1)
    return Fail("the page worker sent garbage (a flag of " + std::to_string(byte) + ")");
  *value = byte == 1;
  return true;
}

// Reads a count and checks that so many items, of at least item_bytes each, can fit in the rest of
// the frame, before the caller makes room for them. Five items of 2 bytes with 8 bytes left fail,
// as 10 > 8.
bool ReplyReader::Count(size_t item_bytes, uint32_t* count) {
  if (!U32(count)) return false;
  if (uint64_t{*count} * std::max<size_t>(item_bytes, 1) > left_) {
    return Fail("the page worker sent garbage (" + std::to_string(*count) +
                " items in a reply of " + std::to_string(left_) + " bytes)");
  }
  return true;
}

bool ReplyReader::String(std::string* text) {
  uint32_t size = 0;
  if (!Count(1, &size)) return false;
  if (size > kMaxText) return Fail("the page worker sent garbage (a text too long)");
  text->resize(size);
  return Take(text->data(), size);
}

bool ReplyReader::Text16(std::u16string* text) {
  uint32_t size = 0;
  if (!Count(2, &size)) return false;
  if (size > kMaxText / 2) return Fail("the page worker sent garbage (a text too long)");
  text->resize(size);
  return Take(text->data(), size * size_t{2});
}

bool ReplyReader::Block(void* data, size_t size) {
  return Take(data, size);
}

bool ReplyReader::Image(Ref<PageImage>* image) {
  // The result is set only once the pixels are complete, so a failure leaves it null. Null with
  // true means that the worker had no image.
  image->reset();
  uint8_t where = kNoImage;
  if (!U8(&where)) return false;
  if (where == kNoImage) return true;
  if (where > kSharedImage) {
    return Fail("the page worker sent garbage (an image placed as " + std::to_string(where) + ")");
  }
  int32_t kind = 0, width = 0, height = 0, stride = 0, flags = 0;
  if (!I32(&kind) || !I32(&width) || !I32(&height) || !I32(&stride) || !I32(&flags)) return false;
  const std::string shape = std::to_string(width) + "x" + std::to_string(height) + " kind " +
                            std::to_string(kind) + " stride " + std::to_string(stride);
  if (BytesPerPixel(static_cast<PageKind>(kind)) == 0 || width <= 0 || height <= 0 ||
      (flags & ~3) != 0) {
    return Fail("the page worker sent garbage (an image " + shape + ")");
  }
  // Worked out in 64 bits, where the product cannot overflow; a negative stride counts as 0
  // instead of turning into a huge unsigned number.
  const uint64_t bytes = uint64_t(uint32_t(std::max(stride, 0))) * uint32_t(height);
  const bool shared = where == kSharedImage;
  if (shared && !area_) return Fail("the page worker sent garbage (pixels in an area it has not)");
  // Tested before allocating, so a false header cannot claim memory for inline pixels that the
  // frame does not hold.
  if (!shared && bytes > left_) {
    return Fail("the page worker's reply is shorter than its image " + shape);
  }
  Ref<PageImage> made = MakeRef<PageImage>();
  if (!made) return Fail("out of memory");
  made->SetKind(static_cast<PageKind>(kind));
  made->SetWidth(width);
  made->SetHeight(height);
  made->SetStride(stride);
  made->SetFlags(flags);
  std::string why;
  // Counts inline and shared pixels alike, over all images of the reply.
  pixel_bytes_ += bytes;
  if (!made->Allocate(&why, BlockFill::kAnyBytes)) {
    return Fail("an image from the page worker: " + why);
  }
  if (shared) {
    uint64_t offset = 0;
    if (!U64(&offset)) return false;
    if (!area_->CopyOut(offset, bytes, made->Pixels(), &why)) return Fail(why);
  } else if (!Take(made->Pixels(), static_cast<size_t>(bytes))) {
    return false;
  }
  *image = std::move(made);
  return true;
}

bool ReplyReader::End() {
  if (Failed()) return false;
  // Leftover bytes mean that the two ends disagree about the layout, so the values already read
  // cannot be relied on either.
  if (left_ != 0) {
    return Fail("the page worker sent garbage (" + std::to_string(left_) +
                " bytes past the reply)");
  }
  return true;
}

}  // namespace zendry::remote
