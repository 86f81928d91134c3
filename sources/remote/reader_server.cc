#include "sources/remote/reader_server.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/block_pool.h"
#include "sources/remote/reader_results.h"
#include "sources/remote/remote_wire.h"

namespace zendry::remote {
namespace {

uint64_t PixelBytes(const Ref<PageImage>& image) {
  return image ? uint64_t(uint32_t(image->Stride())) * uint32_t(image->Height()) : 0;
}

uint64_t PixelBytes(const StoredLayers& layers) {
  uint64_t bytes =
      PixelBytes(layers.mask) + PixelBytes(layers.background) + PixelBytes(layers.foreground);
  for (const ColouredMask& part : layers.colour_masks) bytes += PixelBytes(part.mask);
  return bytes;
}

// Answers one call: the call echoed, its result, then the reader's reason
// as it stands after the call, so the parent's LastError is the reader's.
bool Answer(int fd, PixelWriter& pixels, DocumentReader& reader, const Request& request) {
  // Pixels go through the area only when all of them fit within what the
  // worker may keep: a larger page keeps nothing, so its reply goes inline
  // and the area claims no more memory for it.
  const auto area_for = [&](uint64_t bytes) {
    pixels.Restart(bytes <= request.keep ? request.keep : 0);
  };
  area_for(0);
  ReplyWriter w(&pixels);
  w.U8(static_cast<uint8_t>(request.call));
  const int32_t index = request.index;
  // The results live until Send: their pixels go out straight from them.
  Ref<PageImage> image;
  SourceJpeg jpeg;
  StoredLayers layers;
  PageText text;
  std::vector<PageLink> links;
  switch (request.call) {
    case Call::kHello: return false;
    case Call::kPageInfo: {
      PageGeometry geometry;
      geometry.width = reader.PageWidth(index);
      geometry.height = reader.PageHeight(index);
      geometry.dpi_x = reader.ResolutionX(index);
      geometry.dpi_y = reader.ResolutionY(index);
      Put(w, geometry);
      break;
    }
    case Call::kGetPage:
      image = reader.GetPage(index, request.scale);
      area_for(PixelBytes(image));
      w.Image(image.get());
      break;
    case Call::kSourceJpeg:
      w.U8(reader.GetSourceJpeg(index, &jpeg) ? 1 : 0);
      Put(w, jpeg);
      break;
    case Call::kStoredLayers:
      w.U8(reader.GetStoredLayers(index, &layers) ? 1 : 0);
      area_for(PixelBytes(layers));
      Put(w, layers);
      break;
    case Call::kPageText:
      w.U8(reader.GetPageText(index, &text) ? 1 : 0);
      Put(w, text);
      break;
    case Call::kPageLinks:
      w.U8(reader.GetPageLinks(index, &links) ? 1 : 0);
      Put(w, links);
      break;
    case Call::kPageTitle: w.Text16(reader.PageTitle(index)); break;
    case Call::kMetadata: Put(w, reader.Metadata()); break;
    case Call::kDecodingBytes:
      w.U64(static_cast<uint64_t>(
          std::max<int64_t>(reader.PageDecodingBytes(index, request.scale != 0), 0)));
      w.U64(static_cast<uint64_t>(
          std::max<int64_t>(reader.PageResultBytes(index, request.scale != 0), 0)));
      break;
  }
  w.String(reader.LastError());
  return w.Send(fd);
}

// A page's buffers mapped fresh and unmapped again for every page kept
// the workers in the kernel a quarter of their time; what the parent
// allows is kept for the next page, the rest handed back, since a worker's
// memory is outside the pages' budget.
void KeepAtMost(uint64_t keep) {
  if (BlockPoolKeptBytes() > keep) TrimBlockPool();
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks + BlockPoolKeptBytes() > keep) malloc_trim(0);
}

}  // namespace

int ServeDocument(int fd, int pixels, Ref<DocumentReader> reader, const std::string& path) {
  PixelWriter area(pixels);
  Hello hello;
  std::string reason;
  if (!reader) {
    hello.status = -1;
    reason = "unsupported document type";
  } else {
    hello.status = reader->Open(path);
    if (hello.status == 0) {
      hello.page_count = reader->PageCount();
      hello.open_warning = reader->OpenWarning();
    }
    reason = reader->LastError();
  }
  ReplyWriter w;
  w.U8(static_cast<uint8_t>(Call::kHello));
  Put(w, hello);
  w.String(reason);
  if (!w.Send(fd) || hello.status != 0) return 0;
  for (;;) {
    uint8_t bytes[kRequestBytes];
    if (!ReceiveAll(fd, bytes, sizeof bytes)) return 0;  // the parent is done
    Request request;
    if (!DecodeRequest(bytes, &request)) return 1;
    if (!Answer(fd, area, *reader, request)) return 0;
    KeepAtMost(request.keep - std::min(request.keep, area.HeldBytes()));
  }
}

}  // namespace zendry::remote
