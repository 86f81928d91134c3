// Feeds one input to the JBIG2 reader: our segment-header walk and
// libjbig2dec under the reader's allocation cap. The reader reads files, so
// the input goes to a scratch file first (a .jb2 without a .glob beside it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sources/jbig2/jbig2_reader.h"

namespace {

// Turning a claimed giant page into pixels only makes the fuzzer slow; the
// reader treats it like any other.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

std::string ScratchFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zendry-jbig2-fuzz.XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  return dir + "/input.jb2";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  auto reader = zendry::MakeRef<zendry::Jbig2Reader>();
  if (reader->Open(path) != 0) {
    if (reader->LastError().empty()) __builtin_trap();  // a failure always says why
    return 0;
  }
  for (int32_t i = 0; i < reader->PageCount() && i < 4; ++i) {
    if (int64_t{reader->PageWidth(i)} * reader->PageHeight(i) > kMaxFuzzPixels) continue;
    zendry::Ref<zendry::PageImage> page = reader->GetPage(i, 1.0);
    if (page &&
        (page->Width() != reader->PageWidth(i) || page->Height() != reader->PageHeight(i))) {
      __builtin_trap();
    }
  }
  return 0;
}
