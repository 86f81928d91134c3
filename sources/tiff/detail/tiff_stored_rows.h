// Where a TIFF page's decoded rows go. A page is decoded in its stored row
// order; an Orientation of 5 to 8 turns those rows into the page's columns.
// Decoding into the page itself and turning it afterwards would hold two
// full-size copies, so a turned page is decoded a band of rows at a time
// into a small buffer, and each band is turned into the page's columns.
// Pages that are only mirrored (or not at all) take the rows directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/page_image.h"

namespace zendry::tiff_detail {

class StoredRows {
 public:
  // `page` is the picture as seen: stored_height × stored_width when
  // `turned`, otherwise stored_width × stored_height. A band holds whole
  // units of `unit_rows` (a strip, or one row): about 64 rows within
  // kBandBytes, never less than one unit.
  StoredRows(PageImage* page, bool turned, uint32_t stored_width, uint32_t stored_height,
             uint32_t unit_rows)
      : page_(page),
        turned_(turned),
        width_(stored_width),
        height_(stored_height),
        bpp_(BytesPerPixel(page->Kind())),
        row_bytes_(static_cast<size_t>(stored_width) * bpp_) {
    unit_rows = std::clamp<uint32_t>(unit_rows, 1, stored_height);
    const uint64_t unit_bytes = uint64_t{unit_rows} * row_bytes_;
    const uint64_t most = std::max<uint64_t>(1, kBandRows / unit_rows);
    const uint64_t units = std::clamp<uint64_t>(kBandBytes / unit_bytes, 1, most);
    band_rows_ = static_cast<uint32_t>(std::min<uint64_t>(units * unit_rows, stored_height));
    if (turned_) band_.reset(new (std::nothrow) uint8_t[uint64_t{band_rows_} * row_bytes_]);
  }

  // False when a turned page's band could not be had.
  bool Ready() const { return !turned_ || band_; }
  uint32_t BandRows() const { return band_rows_; }
  uint32_t Height() const { return height_; }
  size_t RowBytes() const { return row_bytes_; }

  // Room for stored rows y0 .. y0 + BandRows() (fewer at the end), each
  // RowBytes() long. For a turned page, valid until the next Put.
  uint8_t* Band(uint32_t y0) {
    return turned_ ? band_.get() : page_->Row(static_cast<int32_t>(y0));
  }

  // The band's `rows` rows, written, are stored rows y0 onwards.
  void Put(uint32_t y0, uint32_t rows) {
    if (!turned_) return;
    // Blocks keep both images' lines in cache: a band row feeds one column.
    constexpr uint32_t kBlock = 64;
    uint8_t* columns[kBlock];
    for (uint32_t c0 = 0; c0 < width_; c0 += kBlock) {
      const uint32_t count = std::min(width_ - c0, kBlock);
      for (uint32_t i = 0; i < count; ++i) {
        columns[i] = page_->Row(static_cast<int32_t>(c0 + i)) + static_cast<size_t>(y0) * bpp_;
      }
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* src = band_.get() + r * row_bytes_ + static_cast<size_t>(c0) * bpp_;
        const size_t at = static_cast<size_t>(r) * bpp_;
        if (bpp_ == 1) {
          for (uint32_t i = 0; i < count; ++i) columns[i][at] = src[i];
        } else {
          for (uint32_t i = 0; i < count; ++i) std::memcpy(columns[i] + at, src + i * bpp_, bpp_);
        }
      }
    }
  }

  // Stored rows y0 .. y0 + rows of the page become white.
  void White(uint32_t y0, uint32_t rows) {
    if (rows == 0) return;
    if (!turned_) {
      WhitePixels(page_->Row(static_cast<int32_t>(y0)), uint64_t{rows} * width_);
      return;
    }
    for (uint32_t c = 0; c < width_; ++c) {
      WhitePixels(page_->Row(static_cast<int32_t>(c)) + static_cast<size_t>(y0) * bpp_, rows);
    }
  }

  // Band rows from `first`, `rows` of them, become white.
  void WhiteInBand(uint8_t* band, uint32_t first, uint32_t rows) {
    WhitePixels(band + first * row_bytes_, uint64_t{rows} * width_);
  }

 private:
  static constexpr uint64_t kBandBytes = uint64_t{32} << 20;
  static constexpr uint32_t kBandRows = 64;

  void WhitePixels(uint8_t* at, uint64_t count) const {
    switch (page_->Kind()) {
      case kKindBilevel: std::memset(at, 0, count); break;
      case kKindBgrx:
        for (uint64_t i = 0; i < count; ++i, at += 4) {
          at[0] = at[1] = at[2] = 0xFF;
          at[3] = 0;
        }
        break;
      default: std::memset(at, 0xFF, count * bpp_); break;
    }
  }

  PageImage* page_;
  bool turned_;
  uint32_t width_;
  uint32_t height_;
  int bpp_;
  size_t row_bytes_;
  uint32_t band_rows_ = 1;
  std::unique_ptr<uint8_t[]> band_;
};

}  // namespace zendry::tiff_detail
