// GIF through giflib: the first frame, painted on its logical screen. The
// screen starts white and transparent pixels leave it so; what the frame does
// not cover stays white too. Only the records up to the first image are read,
// so a long animation costs nothing. A frame cut short keeps the rows that
// arrived; one whose first row already fails is refused before the page is
// made.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Read(GifFileType* gif, GifByteType* target, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), source->size - source->at);
  std::memcpy(target, source->data + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string Reason(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "read error");
}

// What the records before the first image settle.
struct Frame {
  int transparent = -1;
  const ColorMapObject* map = nullptr;
  int64_t screen_w = 0;
  int64_t screen_h = 0;
};

// Reads up to the first image's descriptor and checks its sizes.
bool ReadFrame(GifFileType* gif, Frame* f, std::string* error, int64_t max_bytes) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      *error = Reason(gif->Error);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      *error = "GIF: no image in the file";
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) {
        *error = Reason(gif->Error);
        return false;
      }
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        f->transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          *error = Reason(gif->Error);
          return false;
        }
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    *error = Reason(gif->Error);
    return false;
  }
  const GifImageDesc& frame = gif->Image;
  f->map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!f->map || !f->map->Colors || f->map->ColorCount <= 0) {
    *error = "GIF: no colour table";
    return false;
  }
  // The frame is decoded whole even where it leaves the screen, so its own
  // size is bounded like the page's.
  if (!image_detail::CheckSize(frame.Width, frame.Height, 1, max_bytes, error)) return false;
  f->screen_w = gif->SWidth;
  f->screen_h = gif->SHeight;
  if (f->screen_w <= 0 || f->screen_h <= 0) {
    f->screen_w = int64_t{frame.Left} + frame.Width;
    f->screen_h = int64_t{frame.Top} + frame.Height;
  }
  return image_detail::CheckSize(f->screen_w, f->screen_h, 3, max_bytes, error);
}

// Paints one decoded frame row onto the screen.
void PaintRow(const GifImageDesc& frame, const Frame& f, int row, const GifPixelType* line,
              PageImage* image) {
  const int64_t y = int64_t{frame.Top} + row;
  if (y < 0 || y >= f.screen_h) return;
  uint8_t* target = image->Row(static_cast<int32_t>(y));
  const ColorMapObject& map = *f.map;
  for (int x = 0; x < frame.Width; ++x) {
    const int64_t sx = int64_t{frame.Left} + x;
    if (sx >= f.screen_w) break;
    const int index = line[x];
    if (index == f.transparent) continue;
    uint8_t* px = target + sx * 3;
    if (index >= map.ColorCount) {
      px[0] = px[1] = px[2] = 0;
      continue;
    }
    const GifColorType& c = map.Colors[index];
    px[0] = c.Blue;
    px[1] = c.Green;
    px[2] = c.Red;
  }
}

using GifHandle = std::unique_ptr<GifFileType, GifClose>;

GifHandle Open(Source* source, std::string* error) {
  int code = 0;
  GifHandle gif(DGifOpen(source, Read, &code));
  if (!gif) *error = Reason(code);
  return gif;
}

}  // namespace

namespace image_detail {

bool ProbeGif(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes) {
  Source source{data, size, 0};
  GifHandle gif = Open(&source, error);
  Frame f;
  if (!gif || !ReadFrame(gif.get(), &f, error, max_bytes)) return false;
  out->width = static_cast<int32_t>(f.screen_w);
  out->height = static_cast<int32_t>(f.screen_h);
  SetResolution(out, 0, 0);
  return true;
}

}  // namespace image_detail

bool DecodeGif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  Source source{data, size, 0};
  GifHandle gif = Open(&source, error);
  Frame f;
  if (!gif || !ReadFrame(gif.get(), &f, error, max_bytes)) return false;
  const GifImageDesc& frame = gif->Image;
  std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[frame.Width]);
  if (!line) {
    *error = "GIF: out of memory";
    return false;
  }
  // Interlaced frames arrive in four passes of rows; the first row of the
  // first pass is row 0 either way.
  if (DGifGetLine(gif.get(), line.get(), frame.Width) == GIF_ERROR) {
    *error = Reason(gif->Error);
    return false;
  }
  DecodedImage result;
  result.image = image_detail::MakeImage(kKindBgr, f.screen_w, f.screen_h, max_bytes, error);
  if (!result.image) return false;
  PageImage& image = *result.image;
  std::memset(image.Pixels(), 0xFF, static_cast<size_t>(image.Stride()) * image.Height());
  PaintRow(frame, f, 0, line.get(), &image);
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kStart[pass] : 0;
    const int step = frame.Interlace ? kStep[pass] : 1;
    for (int row = pass == 0 ? start + step : start; row < frame.Height; row += step) {
      if (DGifGetLine(gif.get(), line.get(), frame.Width) == GIF_ERROR) {
        pass = passes;
        break;
      }
      PaintRow(frame, f, row, line.get(), &image);
    }
  }
  image_detail::SetResolution(&result, 0, 0);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
