// The reply format on its own: results survive the trip bit for bit, large
// ones included, and every malformed frame is refused with a reason,
// without reading past it.
#include "sources/remote/remote_wire.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "sources/remote/reader_results.h"
#include "tests/remote/same_image.h"

namespace zendry::remote {
namespace {

// ends[0] is the worker's side and ends[1] the parent's. Whoever closes an end early must set it
// to -1, or the destructor would close the same number again, which may by then belong to another
// descriptor.
struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }
  // Once the bytes already sent are read, the reader meets the end of the stream at once instead
  // of waiting out its limit.
  void CloseWriter() {
    close(ends[0]);
    ends[0] = -1;
  }
};

// Both waits are bounded, so a reply that stays incomplete fails the test after two seconds rather
// than hanging it.
constexpr WaitLimits kShort{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

// Sends what `write` puts on a thread (a large reply fills the socket) and
// reads it back with `read`, which must also reach the frame's end.
// Pixels go through `area`, up to `limit` bytes of it, when `writer` is
// given.
void RoundTrip(const std::function<void(ReplyWriter&)>& write,
               const std::function<bool(ReplyReader&)>& read, PixelWriter* writer = nullptr,
               PixelArea* area = nullptr, uint64_t limit = uint64_t{1} << 30) {
  SocketPair pair;
  std::thread sender([&] {
    // One PixelWriter serves many replies, so it is restarted with this reply's limit before any
    // image is written.
    if (writer) writer->Restart(limit);
    ReplyWriter w(writer);
    write(w);
    EXPECT_TRUE(w.Send(pair.ends[0]));
  });
  ReplyReader r(pair.ends[1], kShort, area);
  // Begin takes the frame's length, `read` the results, and End requires that no byte is left
  // over. The first step that fails stops the chain, and Error tells why.
  EXPECT_TRUE(r.Begin() && read(r) && r.End()) << r.Error();
  // The thread uses `pair` and `write` by reference, so it must end before they go out of scope.
  sender.join();
}

Ref<PageImage> Image(PageKind kind, int32_t width, int32_t height, int32_t pad, int32_t flags) {
  Ref<PageImage> image = MakeRef<PageImage>();
  image->SetKind(kind);
  image->SetWidth(width);
  image->SetHeight(height);
  // Padding is counted in bytes: a BGR image 5 wide with a pad of 3 has a stride of 5 * 3 + 3 =
  // 18.
  image->SetStride(width * BytesPerPixel(kind) + pad);
  image->SetFlags(flags);
  EXPECT_TRUE(image->Allocate());
  // Fills the padding too, since images are compared with it. The bytes run 0, 3, 7, 11 and repeat
  // only after 2048, so pixels shifted by a few bytes or rows in the wrong place are unlikely to
  // compare equal.
  for (size_t i = 0; i < size_t(image->Stride()) * height; ++i)
    image->Pixels()[i] = uint8_t(i * 31 >> 3);
  return image;
}

TEST(RemoteWire, ImagesOfEveryKindAndSizeComeOverExactly) {
  const Ref<PageImage> cases[] = {
      {},  // absent
      Image(kKindBgrx, 3, 2, 0, 0),
      Image(kKindBgr, 5, 4, 3, kRightToLeft),
      Image(kKindGrey, 1, 1, 7, kBottomUp | kRightToLeft),
      Image(kKindBilevel, 9, 3, 1, 0),
      // 100 MB of pixels: many partial writes and reads, no frame limit met.
      Image(kKindBgr, 5000, 6667, 1, 0),
  };
  for (const Ref<PageImage>& want : cases) {
    Ref<PageImage> got;
    // Without a PixelWriter the pixels travel in the frame itself.
    RoundTrip([&](ReplyWriter& w) { w.Image(want.get()); },
              [&](ReplyReader& r) { return r.Image(&got); });
    test::ExpectSameImage(want.get(), got.get());
  }
}

// Through the shared area: exact, the area grown on both sides as a reply
// needs more, and its memory given back without harm to the next reply.
TEST(RemoteWire, ImagesComeThroughTheSharedAreaAsItGrows) {
  PixelArea area;
  std::string why;
  ASSERT_TRUE(area.Create(&why)) << why;
  // Given only the descriptor, as a worker would be, so the two sides share the memory but not
  // their notion of its size.
  PixelWriter writer(area.Descriptor());
  const Ref<PageImage> small = Image(kKindGrey, 300, 300, 1, 0);
  const Ref<PageImage> large = Image(kKindBgr, 2000, 1500, 3, kBottomUp);
  const Ref<PageImage> tiny = Image(kKindBilevel, 9, 3, 1, 0);  // inline: not worth the area
  // The order matters: the second reply needs more than the first left room for, the third puts
  // the large image first, and the last one follows a release of the memory.
  const std::vector<std::vector<Ref<PageImage>>> replies = {
      {small}, {small, tiny, large}, {large, small}, {small}};
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      // Only the parent's side is told. The writer goes on with what it knew from earlier replies
      // and must still deliver the next image intact.
      area.Release(0);
      EXPECT_EQ(area.ResidentBytes(), 0u);
    }
    std::vector<Ref<PageImage>> got(replies[i].size());
    RoundTrip(
        [&](ReplyWriter& w) {
          for (const Ref<PageImage>& image : replies[i]) w.Image(image.get());
        },
        [&](ReplyReader& r) {
          for (Ref<PageImage>& image : got)
            if (!r.Image(&image)) return false;
          return true;
        },
        &writer, &area);
    uint64_t shared = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      test::ExpectSameImage(replies[i][k].get(), got[k].get());
      // Compares the Refs, not the pixels: the tiny image goes inline and so adds nothing to the
      // area's share.
      if (replies[i][k] != tiny) shared += uint64_t(got[k]->Stride()) * got[k]->Height();
    }
    // At least, not exactly, because memory is held in whole pages.
    EXPECT_GE(area.ResidentBytes(), shared);
  }
  // Past the reply's limit, pixels go inline and the area is left alone.
  const uint64_t held = area.ResidentBytes();
  Ref<PageImage> got;
  // The large image takes 6003 * 1500 = 9004500 bytes against a limit of 1048576, so it cannot go
  // through the area, although the area has already grown enough to hold it.
  RoundTrip([&](ReplyWriter& w) { w.Image(large.get()); },
            [&](ReplyReader& r) { return r.Image(&got); }, &writer, &area, uint64_t{1} << 20);
  test::ExpectSameImage(large.get(), got.get());
  EXPECT_EQ(area.ResidentBytes(), held);
}

// A descriptor that is not a memory file sealed as the parent seals it is
// no area: the pixels go inline.
TEST(RemoteWire, OnlyASealedAreaTakesPixels) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
  // In turn: no descriptor, a pipe, a memory file created without leave to be sealed, and a number
  // that is not expected to be open. A null from Reserve is what sends the pixels inline.
  for (const int fd : {-1, pipe_ends[1], unsealed, 1000}) {
    PixelWriter writer(fd);
    uint64_t offset = 0;
    EXPECT_EQ(writer.Reserve(1 << 20, &offset), nullptr) << fd;
  }
  for (const int fd : {pipe_ends[0], pipe_ends[1], unsealed}) close(fd);
}

TEST(RemoteWire, ResultsComeOverExactly) {
  StoredLayers layers;
  layers.mask = Image(kKindBilevel, 40, 30, 0, 0);
  layers.background = Image(kKindGrey, 14, 10, 2, 0);
  layers.colour = 0xabcdef;
  layers.colour_masks.push_back({0x102030, 3, 4, Image(kKindBilevel, 5, 6, 0, 0)});
  layers.damaged = true;
  PageText text;
  text.lines.resize(2);
  // The emoji takes two UTF-16 units, so a count of characters in place of units would cut it. The
  // box has a negative and a very large coordinate to show that sign and width survive.
  text.lines[1].words = {{u"naïve", {1, 2, 3, 4}}, {u"\U0001F600", {-5, 0, 7, 1 << 30}}};
  const std::vector<PageLink> links = {{{0, 0, 1, 1}, 7, ""}, {{1, 2, 3, 4}, -1, "#name"}};
  // 70000 units do not fit a 16-bit length.
  const DocumentMetadata metadata = {u"Tïtle", u"", u"subject", std::u16string(70000, u'k')};
  // The first double is the neighbour just below 300, which rounding through text or float would
  // lose. The second is a negative zero, which == cannot tell from zero, hence the memcmp below.
  const PageGeometry geometry = {3410, 5372, 299.99999999999994, -0.0};
  std::vector<uint8_t> stream(1 << 20);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 7);
  SourceJpeg jpeg;
  Ref<OwnedByteBlock> block = MakeRef<OwnedByteBlock>(stream.data(), stream.size(), false);
  jpeg.data = block;
  jpeg.width = 8;
  jpeg.height = 9;
  jpeg.components = 4;
  jpeg.inverted = true;

  StoredLayers got_layers;
  PageText got_text;
  std::vector<PageLink> got_links;
  DocumentMetadata got_metadata;
  PageGeometry got_geometry;
  SourceJpeg got_jpeg, got_empty_jpeg;
  PageText got_empty_text;
  RoundTrip(
      [&](ReplyWriter& w) {
        Put(w, layers);
        Put(w, text);
        Put(w, links);
        Put(w, metadata);
        Put(w, geometry);
        Put(w, jpeg);
        // An empty result between and after full ones shows that it takes up its own place in the
        // frame and does not disturb what follows.
        Put(w, SourceJpeg());
        Put(w, PageText());
      },
      [&](ReplyReader& r) {
        // Results are read in the order they were put, each from where the one before it ended.
        return Get(r, &got_layers) && Get(r, &got_text) && Get(r, &got_links) &&
               Get(r, &got_metadata) && Get(r, &got_geometry) && Get(r, &got_jpeg) &&
               Get(r, &got_empty_jpeg) && Get(r, &got_empty_text);
      });
  test::ExpectSameImage(layers.mask.get(), got_layers.mask.get());
  test::ExpectSameImage(layers.background.get(), got_layers.background.get());
  EXPECT_FALSE(got_layers.foreground);
  EXPECT_EQ(got_layers.colour, layers.colour);
  ASSERT_EQ(got_layers.colour_masks.size(), 1u);
  EXPECT_EQ(got_layers.colour_masks[0].colour, 0x102030u);
  EXPECT_EQ(got_layers.colour_masks[0].x, 3);
  EXPECT_EQ(got_layers.colour_masks[0].y, 4);
  test::ExpectSameImage(layers.colour_masks[0].mask.get(), got_layers.colour_masks[0].mask.get());
  EXPECT_TRUE(got_layers.damaged);
  ASSERT_EQ(got_text.lines.size(), 2u);
  // The empty first line is kept, so the second keeps its index.
  EXPECT_TRUE(got_text.lines[0].words.empty());
  ASSERT_EQ(got_text.lines[1].words.size(), 2u);
  EXPECT_EQ(got_text.lines[1].words[1].text, u"\U0001F600");
  EXPECT_EQ(got_text.lines[1].words[1].box.y1, 1 << 30);
  ASSERT_EQ(got_links.size(), 2u);
  EXPECT_EQ(got_links[0].page, 7);
  EXPECT_EQ(got_links[1].uri, "#name");
  EXPECT_EQ(got_metadata.title, metadata.title);
  EXPECT_EQ(got_metadata.keywords, metadata.keywords);
  EXPECT_EQ(std::memcmp(&got_geometry, &geometry, sizeof geometry), 0);  // doubles bit for bit
  ASSERT_TRUE(got_jpeg.data);
  ASSERT_EQ(got_jpeg.data->Size(), stream.size());
  EXPECT_EQ(std::memcmp(got_jpeg.data->Data(), stream.data(), stream.size()), 0);
  EXPECT_EQ(got_jpeg.components, 4);
  EXPECT_TRUE(got_jpeg.inverted);
  EXPECT_FALSE(got_empty_jpeg.data);
  EXPECT_TRUE(got_empty_text.Empty());
}

TEST(RemoteWire, RequestsAreCheckedToo) {
  uint8_t bytes[kRequestBytes];
  // The last value needs more than 32 bits, so a field cut short would show.
  EncodeRequest({Call::kStoredLayers, 41, 0.5, uint64_t{3} << 33}, bytes);
  Request got;
  ASSERT_TRUE(DecodeRequest(bytes, &got));
  EXPECT_EQ(got.call, Call::kStoredLayers);
  EXPECT_EQ(got.index, 41);
  EXPECT_EQ(got.scale, 0.5);
  EXPECT_EQ(got.keep, uint64_t{3} << 33);
  for (size_t at : {size_t{0}, size_t{4}}) {  // the magic, the call
    uint8_t bad[kRequestBytes];
    // Starts from the good request each time, so only one field is wrong. Flipping a bit is
    // certain to change the byte, whatever it held.
    std::memcpy(bad, bytes, sizeof bad);
    bad[at] ^= 0x40;
    EXPECT_FALSE(DecodeRequest(bad, &got)) << at;
  }
}

// Bytes of a frame: its length, then `body`.
std::string Frame(const std::string& body) {
  // The length is eight bytes in the machine's own order and does not count itself: a body of one
  // byte makes a frame of nine.
  const uint64_t length = body.size();
  return std::string(reinterpret_cast<const char*>(&length), 8) + body;
}

template <class T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string ImageHeader(int32_t kind, int32_t width, int32_t height, int32_t stride,
                        const char* where = "\x01") {
  // One byte for where the pixels are, then five 32-bit fields, the last being the flags. With 1
  // the pixels follow in the frame; with 2 an eight-byte offset into the shared area follows
  // instead.
  return where + Raw(kind) + Raw(width) + Raw(height) + Raw(stride) + Raw(int32_t{0});
}

TEST(RemoteWire, MalformedRepliesAreRefusedWithAReason) {
  using Parse = std::function<bool(ReplyReader&)>;
  // The image 1 << 21 wide comes with all its pixels, so only the limit on a side can refuse it.
  // The BGR one 4 wide needs 12 bytes a row and claims 11.
  const Parse image = [](ReplyReader& r) {
    Ref<PageImage> i;
    return r.Image(&i);
  };
  // Counts are checked against the bytes that are there: a billion lines are claimed with nothing
  // behind them, and a text of 1000 units with 16 bytes.
  const Parse text = [](ReplyReader& r) {
    PageText t;
    return Get(r, &t);
  };
  const Parse jpeg = [](ReplyReader& r) {
    SourceJpeg j;
    return Get(r, &j);
  };
  const Parse hello = [](ReplyReader& r) {
    Hello h;
    return Get(r, &h);
  };
  const Parse flag = [](ReplyReader& r) {
    bool b;
    return r.Bool(&b);
  };
  // A stream that ends inside the length means the worker ended; one that ends after it means the
  // reply broke off. So three bytes of length give the first reason, and a whole length of 1 with
  // no body gives the second.
  const struct {
    const char* name;
    std::string bytes;  // the worker sends these, then closes its end
    Parse parse;
    const char* reason;
  } cases[] = {
      {"nothing at all", "", flag, "the page worker ended"},
      {"half a length", std::string("\x05\x00\x00", 3), flag, "the page worker ended"},
      {"a frame cut short", Frame("\x01").substr(0, 8), flag, "reply broke off"},
      {"a length past any reply", Raw(uint64_t{1} << 40) + "\x01", flag, "a reply too long"},
      {"a flag of 2", Frame("\x02"), flag, "a flag of 2"},
      {"bytes past the reply", Frame(std::string("\x01\x00", 2)), flag, "1 bytes past the reply"},
      {"an image of kind 9", Frame(ImageHeader(9, 1, 1, 1) + "x"), image, "kind 9"},
      {"an image of no width", Frame(ImageHeader(3, 0, 1, 1)), image, "an image 0x1"},
      {"an image stride below its width", Frame(ImageHeader(1, 4, 1, 11) + std::string(11, 'x')),
       image, "stride"},
      {"an image longer than the frame", Frame(ImageHeader(3, 1000, 1000, 1000) + "xx"), image,
       "shorter than its image"},
      {"an image side past the limit",
       Frame(ImageHeader(3, 1 << 21, 1, 1 << 21) + std::string(1 << 21, 'x')), image,
       "an image from the page worker"},
      {"a billion lines", Frame(Raw(uint32_t{1000000000})), text, "1000000000 items"},
      {"a word's text past the frame",
       Frame(Raw(uint32_t{1}) + Raw(uint32_t{1}) + Raw(uint32_t{1000}) + std::string(16, 'x')),
       text, "items in a reply"},
      {"a worker of another version", Frame(Raw(uint32_t{0x5a505730}) + std::string(12, '\0')),
       hello, "another version"},
      {"a JPEG past any page", Frame(Raw(uint64_t{1} << 32)), jpeg, "a JPEG stream of"},
      {"an image placed as 3", Frame(ImageHeader(3, 1, 1, 1, "\x03") + "x"), image, "placed as 3"},
      {"pixels past the shared area",
       Frame(ImageHeader(3, 100, 100, 100, "\x02") + Raw(uint64_t{0})), image,
       "pixels at 0 to 10000 past its area of 0 bytes"},
      {"pixels whose end wraps round",
       Frame(ImageHeader(3, 100, 100, 100, "\x02") + Raw(~uint64_t{0} - 10)), image,
       "past its area of 0 bytes"},
  };
  // At offset 2^64 - 11, the end of 10000 bytes of pixels wraps round to 9989, so a check must not
  // trust the sum alone.
  PixelArea area;  // empty: the worker has written nothing there
  std::string why;
  ASSERT_TRUE(area.Create(&why)) << why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    std::thread sender([&] {
      // The result is not checked, because the reader may refuse the frame and close its end
      // before everything is sent.
      SendAll(pair.ends[0], c.bytes.data(), c.bytes.size());
      pair.CloseWriter();
    });
    ReplyReader r(pair.ends[1], kShort, &area);
    const bool ok = r.Begin() && c.parse(r) && r.End();
    const std::string error = r.Error();
    close(pair.ends[1]);  // a sender still writing gives up
    pair.ends[1] = -1;
    // Joined only after the reader's end is closed: a sender with two megabytes still to write
    // could otherwise wait for room for ever.
    sender.join();
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Each of these is refused for what was sent or for the stream's end, never for waiting too
    // long.
    EXPECT_FALSE(r.TimedOut());
  }
}

TEST(RemoteWire, ASilentWorkerTimesOut) {
  SocketPair pair;
  // Promises ten bytes and delivers one, so the first U8 succeeds and the second has to wait.
  const std::string half = Raw(uint64_t{10}) + "\x01";
  // Nine bytes fit in the socket's buffer, so no thread is needed. The writer's end stays open,
  // which makes this silence and not an ended worker.
  ASSERT_TRUE(SendAll(pair.ends[0], half.data(), half.size()));  // and then nothing
  ReplyReader r(pair.ends[1], {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
  uint8_t a, b;
  EXPECT_FALSE(r.Begin() && r.U8(&a) && r.U8(&b));
  EXPECT_TRUE(r.TimedOut());
  EXPECT_NE(r.Error().find("did not answer within 50 ms"), std::string::npos) << r.Error();
}

}  // namespace
}  // namespace zendry::remote
