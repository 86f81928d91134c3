// zendry-codec jbig2: codes PBM pages as symbol-coded JBIG2 batches, the way
// the PDF writer batches masks, and writes beside each page stream the page
// our own renderer draws, so a decoder can be checked against it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/codec/codec_commands.h"
#include "app/codec/pnm_file.h"
#include "codecs/bilevel/jbig2_batch.h"
#include "codecs/bilevel/symbol_renderer.h"

namespace zendry {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Writes head, then data, replacing any file at path. Success is reported only once the close has
// gone through too; on failure it prints the reason and removes the path, so no partial file stays
// behind. An empty head or a size of 0 skips that write.
bool WriteBytes(const std::string& path, const void* data, size_t size, const std::string& head) {
  File file(std::fopen(path.c_str(), "wb"), std::fclose);
  bool ok = file != nullptr;
  if (ok && !head.empty()) ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
  if (ok && size) ok = std::fwrite(data, 1, size, file.get()) == size;
  // fclose flushes the buffered bytes, so a full disk may show up only here. release() gives up
  // ownership first, or the deleter would close the file a second time.
  if (file && std::fclose(file.release()) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "zendry-codec: cannot write %s\n", path.c_str());
    std::remove(path.c_str());
  }
  return ok;
}

// P4 packs rows exactly as a bitmap does: leftmost pixel in the high bit, 1 black.
bool WritePbm(const std::string& path, const BiLevelBitmap& bitmap) {
  const std::string head =
      "P4\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n";
  // P4 rows take (width + 7) / 8 bytes with no further padding, so this single write relies on
  // Stride() being exactly that.
  return WriteBytes(path, bitmap.Data(),
                    static_cast<size_t>(bitmap.Stride()) * static_cast<size_t>(bitmap.Height()),
                    head);
}

// Pixels where an instance's drawn representative and its own component differ.
int64_t SubstitutionError(const SymbolInstance& instance, const SymbolCandidate& rep) {
  // Both shapes are XORed into a cleared bitmap, so the bits left set are those where just one of
  // them has ink. Returns -1 when that bitmap cannot be made.
  const BiLevelBitmap& own = *instance.bitmap;
  const BiLevelBitmap& drawn = *rep.bitmap;
  // The box covers both placements: a representative 8 wide at x = 10 and an own component 9 wide
  // at x0 = 11 give 10 to 20, a bitmap 10 wide. Subtracting x0 and y0 below keeps both blit
  // offsets from going negative.
  const int32_t x0 = std::min(instance.x, instance.x0), y0 = std::min(instance.y, instance.y0);
  const int32_t x1 = std::max(instance.x + drawn.Width(), instance.x0 + own.Width());
  const int32_t y1 = std::max(instance.y + drawn.Height(), instance.y0 + own.Height());
  Ref<BiLevelBitmap> diff = BiLevelBitmap::CreateCleared(x1 - x0, y1 - y0);
  if (!diff) return -1;
  Blit(*diff, drawn, 0, 0, drawn.Width(), drawn.Height(), instance.x - x0, instance.y - y0,
       CombineOp::kXor);
  Blit(*diff, own, 0, 0, own.Width(), own.Height(), instance.x0 - x0, instance.y0 - y0,
       CombineOp::kXor);
  int64_t n = 0;
  for (int32_t y = 0; y < diff->Height(); ++y) {
    const uint8_t* row = diff->Row(y);
    // Counts whole bytes, padding bits at the row's end included, so those have to stay zero.
    for (int32_t k = 0; k < diff->Stride(); ++k) n += __builtin_popcount(row[k]);
  }
  return n;
}

// Four digits is a minimum, not a limit: ("page", 7, "jb2") gives page-0007.jb2, and 12345 gives
// page-12345.jb2.
std::string Numbered(const char* stem, int n, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%04d.%s", stem, n, ext);
  return name;
}

bool ParseDouble(const std::string& text, double* out) {
  char* end = nullptr;
  // strtod sets errno on a range error but never resets it, so a stale value would fail a good
  // number.
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && errno == 0;
}

bool ParseInt(const std::string& text, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // long can be wider than 32 bits, hence the explicit range test before narrowing. Trailing text
  // such as "12x" fails at *end, and *out is left as it was.
  if (text.empty() || !end || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// Collects pages in one symbol batch and writes them out on Flush, then reuses the emptied batch.
// Page numbers run on across batches, while each batch has its own globals file.
struct Batcher {
  std::filesystem::path dir;
  Ref<SymbolBatch> batch;
  int refinement_template = kExactRefinementTemplate;
  int batches = 0;
  int first_page = 1;  // 1-based number of the batch's first page

  // Writes the batch; `last` with no batch before it means one globals for all.
  bool Flush(bool last) {
    if (batch->Pages().empty()) return true;
    ++batches;
    // The count has already been raised, so a sole batch gets globals.jb2, while the first of
    // several gets globals-0001.jb2.
    const std::string globals_name =
        (last && batches == 1) ? std::string("globals.jb2") : Numbered("globals", batches, "jb2");
    const int32_t classes = batch->SymbolCount();
    // Renders first: the batch's classes go when it is emptied.
    std::vector<Ref<BiLevelBitmap>> renders;
    for (const Ref<PageSymbols>& page : batch->Pages()) {
      renders.push_back(RenderPageSymbols(*page, *batch->Classifier()));
      if (!renders.back()) {
        // The failed render is already in the vector, hence the -1: with first_page 4 and two
        // entries, page 5 is named.
        std::fprintf(stderr, "zendry-codec: cannot render page %d\n",
                     first_page + static_cast<int>(renders.size()) - 1);
        return false;
      }
    }
    Ref<ByteBlock> globals;
    std::vector<Jbig2CodedPage> pages;
    std::string error;
    if (!CodeSymbolBatch(*batch, &globals, &pages, &error, refinement_template)) {
      std::fprintf(stderr, "zendry-codec: cannot code batch %d: %s\n", batches, error.c_str());
      return false;
    }
    if (!WriteBytes((dir / globals_name).string(), globals->Data(), globals->Size(), {})) {
      return false;
    }
    size_t page_bytes = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      const int n = first_page + static_cast<int>(i);
      const std::string name = Numbered("page", n, "jb2");
      // Streams and renders are paired by index, so the coded pages must come in the batch's page
      // order.
      if (!WriteBytes((dir / name).string(), pages[i].data->Data(), pages[i].data->Size(), {}) ||
          !WritePbm((dir / Numbered("page", n, "pbm")).string(), *renders[i])) {
        return false;
      }
      page_bytes += pages[i].data->Size();
      // Standard output pairs each page stream with the globals file needed to decode it.
      std::printf("%s %s\n", name.c_str(), globals_name.c_str());
    }
    // Fidelity: how many instances show a representative that is not their own shape.
    int64_t instances = 0, substituted = 0, changed = 0, far = 0, refined = 0;
    for (const Ref<PageSymbols>& page : batch->Pages()) {
      for (const SymbolInstance& instance : page->instances) {
        ++instances;
        int32_t parent = 0, dx = 0, dy = 0;
        // Only the result is counted; parent and offsets are required arguments that go unused.
        refined += batch->Classifier()->Refinement(instance.class_index, &parent, &dx, &dy);
        const SymbolCandidate* rep = batch->Classifier()->Representative(instance.class_index);
        if (!rep || rep->bitmap == instance.bitmap) continue;
        ++substituted;
        const int64_t e = SubstitutionError(instance, *rep);
        changed += e != 0;
        // An error of -1, when the comparison bitmap could not be made, counts as differing but
        // not as far.
        far += e > 4;
      }
    }
    std::printf(
        "batch %d: %lld instances, %lld drawn as another component, %lld of them "
        "differing, %lld by more than 4 pixels; %lld refined to their own pixels\n",
        batches, static_cast<long long>(instances), static_cast<long long>(substituted),
        static_cast<long long>(changed), static_cast<long long>(far),
        static_cast<long long>(refined));
    std::printf("batch %d: pages %d-%d, %d classes, %zu bytes of globals, %zu bytes of pages\n",
                batches, first_page, first_page + static_cast<int>(pages.size()) - 1, classes,
                globals->Size(), page_bytes);
    first_page += static_cast<int>(pages.size());
    // Has to come last: the fidelity counts and the class total above read the batch's pages and
    // classifier. After pages 1-3, first_page is already 4 for the next batch.
    batch->Clear();
    return true;
  }
};

}  // namespace

int RunJbig2Command(const std::vector<std::string>& arguments) {
  // A negative threshold or weight means "not given", so the defaults depend on the route chosen
  // below.
  double threshold = -1, weight = -1, exact = 0;
  int32_t mode = 1, limit = 600, refinement_template = kExactRefinementTemplate;
  size_t i = 0;
  // Options come in name and value pairs, hence the step of 2. The first argument without "--"
  // ends them and leaves i at the first page.
  for (; i < arguments.size() && arguments[i].rfind("--", 0) == 0; i += 2) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) {
      std::fprintf(stderr, "zendry-codec: %s needs a value\n", option.c_str());
      return 2;
    }
    const std::string& value = arguments[i + 1];
    bool ok = false;
    if (option == "--threshold") {
      ok = ParseDouble(value, &threshold);
    } else if (option == "--weight") {
      ok = ParseDouble(value, &weight);
    } else if (option == "--mode") {
      ok = ParseInt(value, &mode);
    } else if (option == "--limit") {
      ok = ParseInt(value, &limit);
    } else if (option == "--exact") {
      ok = ParseDouble(value, &exact);
    } else if (option == "--refine-template") {
      ok = ParseInt(value, &refinement_template) && refinement_template >= 0 &&
           refinement_template <= 1;
    } else {
      std::fprintf(stderr, "zendry-codec: jbig2 has no option %s\n", option.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "zendry-codec: bad value %s for %s\n", value.c_str(), option.c_str());
      return 2;
    }
  }
  if (arguments.size() < i + 2) {
    std::fputs("zendry-codec: jbig2 needs at least one PBM page and an output folder\n", stderr);
    return 2;
  }
  Batcher batcher;
  batcher.dir = arguments.back();
  std::error_code ec;
  std::filesystem::create_directories(batcher.dir, ec);
  // The folder test decides, not the error code from the creation, so a folder that exists already
  // is fine.
  if (!std::filesystem::is_directory(batcher.dir, ec)) {
    std::fprintf(stderr, "zendry-codec: cannot make the folder %s\n", arguments.back().c_str());
    return 1;
  }
  std::string error;
  batcher.refinement_template = refinement_template;
  // The exact route has thresholds of its own unless they are given.
  if (exact > 0) {
    MakeExactSymbolBatch(threshold < 0 ? kExactMatchThreshold : threshold,
                         weight < 0 ? kExactMatchWeight : weight, exact, &batcher.batch, &error);
  } else {
    MakeSymbolBatch(threshold < 0 ? 0.95 : threshold, weight < 0 ? 0.5 : weight, &batcher.batch,
                    &error);
  }
  if (!batcher.batch) {
    std::fprintf(stderr, "zendry-codec: %s\n", error.c_str());
    return 1;
  }
  // Stops one short of the end, since the final argument is the output folder.
  for (size_t k = i; k + 1 < arguments.size(); ++k) {
    const std::string& path = arguments[k];
    {
      // The inner block lets go of this reference to the page image before a flush codes the
      // batch.
      Ref<PageImage> image = ReadPnm(path, &error);
      if (!image) {
        std::fprintf(stderr, "zendry-codec: cannot read %s: %s\n", path.c_str(), error.c_str());
        return 1;
      }
      if (image->Kind() != kKindBilevel) {
        std::fprintf(stderr, "zendry-codec: %s is not a PBM (bi-level) image\n", path.c_str());
        return 1;
      }
      if (!AddPageImageToBatch(*batcher.batch, *image, &error)) {
        std::fprintf(stderr, "zendry-codec: cannot analyse %s: %s\n", path.c_str(), error.c_str());
        return 1;
      }
    }
    // With 5 arguments and pages at 2 and 3, k = 3 is the last page, index 4 being the folder.
    const bool last = k + 2 == arguments.size();
    // The writer's rule: mode 1 writes once the classes pass the limit, any
    // other mode after every page.
    const bool due = mode != 1 || batcher.batch->SymbolCount() > limit;
    // With the default limit, 600 classes keep collecting and 601 are written. The last page
    // always flushes, so no collected page is left over.
    if ((due || last) && !batcher.Flush(last)) return 1;
  }
  return 0;
}

}  // namespace zendry
