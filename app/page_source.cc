/*
 * Stands between the conversion and one DocumentReader, checking each page index and tidying what
 * the reader returns. The per-page calls go through PageCount, which gives 0 without a reader, so
 * their range check also keeps them from using a null reader_. Calls that take no index test
 * reader_ themselves. Failures show as empty results, zeros or false, and LastError passes on the
 * reader's reason.
 */
#include "app/page_source.h"

#include <algorithm>
#include <utility>

namespace zendry {

PageSource::PageSource(Ref<DocumentReader> reader, Opener opener)
    : reader_(std::move(reader)), opener_(std::move(opener)) {}

// The opener is handed on as well, so the new source can open further ones in turn.
Ref<PageSource> PageSource::OpenAnother() const {
  if (!opener_) return {};
  Ref<DocumentReader> reader = opener_();
  if (!reader) return {};
  return MakeRef<PageSource>(std::move(reader), opener_);
}

int32_t PageSource::PageCount() {
  if (!reader_) return 0;
  const int32_t count = reader_->PageCount();
  // A negative count becomes 0, which puts every index out of range.
  return count > 0 ? count : 0;
}

void PageSource::GetPageInfo(int32_t index, PageInfo* info) {
  if (index < 0 || index >= PageCount()) return;
  info->width = reader_->PageWidth(index);
  info->height = reader_->PageHeight(index);
  info->dpi_x = reader_->ResolutionX(index);
  info->dpi_y = reader_->ResolutionY(index);
}

Ref<PageImage> PageSource::GetPageImage(int32_t index) {
  if (index < 0 || index >= PageCount()) return {};
  return reader_->GetPage(index, 1.0);
}

bool PageSource::GetStoredLayers(int32_t index, StoredLayers* out) {
  if (index < 0 || index >= PageCount()) return false;
  StoredLayers layers;
  // Layers without a mask count as a failure even when the reader reports success.
  const bool ok = reader_->GetStoredLayers(index, &layers) && layers.mask;
  if (!ok) {
    *out = StoredLayers();
    // The damaged flag outlives the reset because ReadImage uses it to decide whether to fetch the
    // reader's reason.
    out->damaged = layers.damaged;
    return false;
  }
  *out = std::move(layers);
  return true;
}

int64_t PageSource::PageDecodingBytes(int32_t index, bool layers) {
  if (index < 0 || index >= PageCount()) return 0;
  // A negative estimate becomes 0, so callers can add it to a total without lowering it.
  return std::max<int64_t>(reader_->PageDecodingBytes(index, layers), 0);
}

int64_t PageSource::PageResultBytes(int32_t index, bool layers) {
  if (index < 0 || index >= PageCount()) return 0;
  return std::max<int64_t>(reader_->PageResultBytes(index, layers), 0);
}

bool PageSource::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (index < 0 || index >= PageCount()) return false;
  SourceJpeg jpeg;
  // Read into a local first, so *out changes only when there is a stream with data in it. On
  // failure it keeps what it had, unlike the text and link calls, which empty it.
  if (!reader_->GetSourceJpeg(index, &jpeg) || !jpeg.data || !jpeg.data->HasData()) return false;
  *out = std::move(jpeg);
  return true;
}

bool PageSource::GetPageText(int32_t index, PageText* out) {
  *out = PageText();
  if (index < 0 || index >= PageCount()) return false;
  // The reader fills *out directly, so text left by a failed read is wiped here.
  if (!reader_->GetPageText(index, out) || out->Empty()) {
    *out = PageText();
    return false;
  }
  return true;
}

bool PageSource::GetPageLinks(int32_t index, std::vector<PageLink>* out) {
  out->clear();
  if (index < 0 || index >= PageCount()) return false;
  // Links gathered before the reader failed are dropped. A reader that succeeds with no links also
  // gives false.
  if (!reader_->GetPageLinks(index, out)) out->clear();
  return !out->empty();
}

std::u16string PageSource::PageTitle(int32_t index) {
  if (index < 0 || index >= PageCount()) return {};
  return reader_->PageTitle(index);
}

DocumentMetadata PageSource::Metadata() {
  return reader_ ? reader_->Metadata() : DocumentMetadata();
}

std::string PageSource::LastError() const {
  return reader_ ? reader_->LastError() : "no reader";
}

// Without a reader nothing is handed over, so the cost is 0.
int64_t PageSource::HandOverBytes(int64_t page_bytes) const {
  return reader_ ? reader_->HandOverBytes(page_bytes) : 0;
}

}  // namespace zendry
