// Feeds one input to the DCX page table and to the PCX page decoder: as a
// DCX when it starts with the DCX number (each page's span decoded), as one
// PCX page otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/pcx/pcx_decoder.h"

namespace {

// Claimed sizes beyond this only make the fuzzer fill white pixels; the
// decoder's handling of them is the same as of smaller ones.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 18;

void DecodePage(const uint8_t* data, size_t size) {
  std::string error;
  zendry::PcxInfo info;
  if (!zendry::ReadPcxInfo(data, size, &info, &error)) {
    if (zendry::DecodePcx(data, size, &error)) __builtin_trap();  // refused headers never decode
    return;
  }
  if (int64_t{info.width} * info.height > kMaxFuzzPixels) return;
  zendry::Ref<zendry::PageImage> image = zendry::DecodePcx(data, size, &error);
  if (image && (image->Width() != info.width || image->Height() != info.height)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zendry::IsDcx(data, size)) {
    DecodePage(data, size);
    return 0;
  }
  std::vector<zendry::DcxPage> pages;
  std::string error;
  if (!zendry::ParseDcxOffsets(data, size, size, &pages, &error)) return 0;
  for (const zendry::DcxPage& page : pages) {
    if (page.offset > size || page.size > size - page.offset) __builtin_trap();
    DecodePage(data + page.offset, static_cast<size_t>(page.size));
  }
  return 0;
}
