// GIF through giflib: the first frame, painted on its logical screen. The
// screen starts white and transparent pixels leave it so; what the frame does
// not cover stays white too. Only the records up to the first image are read,
// so a long animation costs nothing. A frame cut short keeps the rows that
// arrived.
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

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  Source source{data, size, 0};
  int code = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, Read, &code));
  if (!gif) {
    *error = Reason(code);
    return false;
  }
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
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
      if (DGifGetExtension(gif.get(), &ext_code, &ext) == GIF_ERROR) {
        *error = Reason(gif->Error);
        return false;
      }
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          *error = Reason(gif->Error);
          return false;
        }
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
    *error = Reason(gif->Error);
    return false;
  }
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) {
    *error = "GIF: no colour table";
    return false;
  }
  // The frame is decoded whole even where it leaves the screen, so its own
  // size is bounded like the page's.
  if (!image_detail::CheckSize(frame.Width, frame.Height, 1, max_bytes, error)) return false;
  int64_t screen_w = gif->SWidth, screen_h = gif->SHeight;
  if (screen_w <= 0 || screen_h <= 0) {
    screen_w = int64_t{frame.Left} + frame.Width;
    screen_h = int64_t{frame.Top} + frame.Height;
  }
  DecodedImage result;
  result.image = image_detail::MakeImage(kKindBgr, screen_w, screen_h, max_bytes, error);
  if (!result.image) return false;
  PageImage& image = *result.image;
  std::memset(image.Pixels(), 0xFF, static_cast<size_t>(image.Stride()) * image.Height());
  std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[frame.Width]);
  if (!line) {
    *error = "GIF: out of memory";
    return false;
  }
  // Interlaced frames arrive in four passes of rows.
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  int64_t decoded = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kStart[pass] : 0;
    const int step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif.get(), line.get(), frame.Width) == GIF_ERROR) {
        if (decoded == 0) {
          *error = Reason(gif->Error);
          return false;
        }
        pass = passes;
        break;
      }
      ++decoded;
      const int64_t y = int64_t{frame.Top} + row;
      if (y < 0 || y >= screen_h) continue;
      uint8_t* target = image.Row(static_cast<int32_t>(y));
      for (int x = 0; x < frame.Width; ++x) {
        const int64_t sx = int64_t{frame.Left} + x;
        if (sx >= screen_w) break;
        const int index = line[x];
        if (index == transparent) continue;
        uint8_t* px = target + sx * 3;
        if (index >= map->ColorCount) {
          px[0] = px[1] = px[2] = 0;
          continue;
        }
        const GifColorType& c = map->Colors[index];
        px[0] = c.Blue;
        px[1] = c.Green;
        px[2] = c.Red;
      }
    }
  }
  image_detail::SetResolution(&result, 0, 0);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
