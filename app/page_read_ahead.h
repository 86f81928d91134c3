// Reads the pages of a source in order on a thread of its own, one page
// ahead of the caller, so that decoding the next page overlaps encoding this
// one. Every call into the reader happens on that thread; a reader is never
// used by two threads at once. Memory: at most one page waits, and a page
// whose image could pass kReadAheadBytes is read only once it is asked for,
// so that two such pages are never held at once; a page whose declared size
// passes the page limit is not decoded at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/conversion_job.h"
#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"

namespace zendry {

struct ReadPage {
  PageInfo info;
  Ref<PageImage> image;  // none when the reader could not give it
  SourceJpeg jpeg;       // the page's own JPEG, read instead of the image when asked for
  StoredLayers layers;   // the page's stored layers, read instead of the image when asked for
  PageText text;         // the page's hidden text, when asked for and it has some
  std::u16string title;  // the page's own title; empty when it has none
  std::vector<PageLink> links;  // the page's hyperlinks
  std::string error;            // the reader's reason, taken when the read failed
  std::string layers_error;     // why stored layers that are there could not be read
  bool refused = false;         // over the page limit: not decoded, `error` says so
};

struct ReadAheadOptions {
  bool jpegs = false;   // a page the reader has as a JPEG stream to pass on comes as that stream
  bool layers = false;  // a page it stores as layers comes as those layers
  bool text = false;    // a page's hidden text comes with it
  // Pages whose declared width × height passes this are refused; 0: no limit.
  int64_t max_page_pixels = 0;
};

class PageReadAhead {
 public:
  static constexpr int64_t kReadAheadBytes = int64_t{128} << 20;

  // Pages 0 to count - 1 of `source`, read as `options` say. A page the
  // reader can pass on as its JPEG stream comes so whatever its size: the
  // stream is not decoded.
  PageReadAhead(Ref<PageSource> source, int32_t count, ReadAheadOptions options = {});
  // Stops reading; waits for a read in progress to end.
  ~PageReadAhead();
  PageReadAhead(const PageReadAhead&) = delete;
  PageReadAhead& operator=(const PageReadAhead&) = delete;

  // The next page in order. Without a thread (none could be made) the page
  // is read here.
  ReadPage Next();

 private:
  void Run();
  ReadPage Read(int32_t index);
  void ReadImage(int32_t index, ReadPage* page);
  void ReadText(int32_t index, ReadPage* page);

  Ref<PageSource> source_;
  const int32_t count_;
  const ReadAheadOptions options_;
  int32_t next_ = 0;  // the caller's next index

  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<ReadPage> ready_;
  int32_t asked_ = -1;  // the highest index the caller has asked for
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zendry
