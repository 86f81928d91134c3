#include "app/page_read_ahead.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace zendry {
namespace {

std::string Megapixels(double pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", pixels / 1e6);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

}  // namespace

PageReadAhead::PageReadAhead(Ref<PageSource> source, int32_t count, ReadAheadOptions options)
    : source_(std::move(source)), count_(count), options_(options) {
  if (!source_ || count_ <= 0) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Reading then happens in Next, one page at a time.
  }
}

PageReadAhead::~PageReadAhead() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PageReadAhead::ReadImage(int32_t index, ReadPage* page) {
  page->title = source_->PageTitle(index);
  source_->GetPageLinks(index, &page->links);
  if (options_.jpegs && source_->GetSourceJpeg(index, &page->jpeg)) return;
  page->jpeg = {};
  const int64_t pixels = int64_t{page->info.width} * page->info.height;
  if (options_.max_page_pixels > 0 && pixels > options_.max_page_pixels) {
    page->refused = true;
    page->error = std::to_string(page->info.width) + "x" + std::to_string(page->info.height) +
                  " pixels (" + Megapixels(static_cast<double>(pixels)) +
                  " megapixels) pass the limit of " +
                  Megapixels(static_cast<double>(options_.max_page_pixels)) + " megapixels a page";
    return;
  }
  if (options_.layers) {
    if (source_->GetStoredLayers(index, &page->layers)) return;
    if (page->layers.damaged) page->layers_error = source_->LastError();
  }
  page->image = source_->GetPageImage(index);
  if (!page->image) page->error = source_->LastError();
}

void PageReadAhead::ReadText(int32_t index, ReadPage* page) {
  // Only over a page that could be read: a page written blank shows
  // nothing to find its words on, and may not even have its own size.
  if (!options_.text || !(page->image || page->jpeg.data || page->layers.mask)) return;
  source_->GetPageText(index, &page->text);
}

ReadPage PageReadAhead::Read(int32_t index) {
  ReadPage page;
  source_->GetPageInfo(index, &page.info);
  ReadImage(index, &page);
  ReadText(index, &page);
  return page;
}

void PageReadAhead::Run() {
  for (int32_t i = 0; i < count_; ++i) {
    ReadPage page;
    source_->GetPageInfo(i, &page.info);
    // Four bytes a pixel is the most any reader gives (a JPEG stream passed
    // on is far smaller, but whether there is one is known only by asking).
    const bool large = int64_t{page.info.width} * page.info.height * 4 > kReadAheadBytes;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [&] { return stop_ || (!ready_ && (!large || asked_ >= i)); });
      if (stop_) return;
    }
    ReadImage(i, &page);
    ReadText(i, &page);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) return;
      ready_ = std::move(page);
    }
    changed_.notify_all();
  }
}

ReadPage PageReadAhead::Next() {
  if (next_ >= count_ || !source_) return {};
  const int32_t index = next_++;
  if (!thread_.joinable()) return Read(index);
  std::unique_lock<std::mutex> guard(lock_);
  asked_ = index;
  changed_.notify_all();
  changed_.wait(guard, [this] { return ready_.has_value(); });
  ReadPage page = std::move(*ready_);
  ready_.reset();
  guard.unlock();
  changed_.notify_all();
  return page;
}

}  // namespace zendry
