// In-process timing of the writer's serial symbol stage: every page's
// candidates are found once (the part page threads run), then, per run, the
// pages are classified in order and the batches coded as the writer does
// (mode 1 codes a batch once it holds more than LIMIT symbols, mode 0 every
// page). Prints best-of-N milliseconds of classification and coding, the
// bytes and a hash of every stream, so two builds can be shown to agree.
// Batches are coded on --threads threads (default 1).
// Usage: symbols_bench_driver [--exact] [--mode M] [--limit N] [--runs N] [--threads N] PAGE.pbm...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/codec/pnm_file.h"
#include "codecs/bilevel/jbig2_batch.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Totals {
  double classify_ms = 0, code_ms = 0;
  uint64_t bytes = 0;
  uint64_t hash = 1469598103934665603ull;
  int batches = 0;

  void Add(const zendry::ByteBlock& b) {
    bytes += b.Size();
    for (size_t i = 0; i < b.Size(); ++i) hash = (hash ^ b.Data()[i]) * 1099511628211ull;
  }
};

bool CodeBatch(zendry::SymbolBatch& batch, int threads, Totals* t) {
  zendry::Ref<zendry::ByteBlock> globals;
  std::vector<zendry::Jbig2CodedPage> pages;
  std::string error;
  const auto start = Clock::now();
  if (!zendry::CodeSymbolBatch(batch, &globals, &pages, &error, zendry::kExactRefinementTemplate,
                               threads)) {
    std::fprintf(stderr, "coding failed: %s\n", error.c_str());
    return false;
  }
  t->code_ms += Ms(start);
  t->Add(*globals);
  for (const zendry::Jbig2CodedPage& p : pages) t->Add(*p.data);
  ++t->batches;
  batch.Clear();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool exact = false;
  int mode = 1, limit = 600, runs = 3, threads = 1;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--exact")) {
      exact = true;
    } else if (!std::strcmp(argv[i], "--mode") && more) {
      mode = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--limit") && more) {
      limit = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--runs") && more) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--threads") && more) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fputs(
        "usage: symbols_bench_driver [--exact] [--mode M] [--limit N] [--runs N] [--threads N] "
        "PAGE.pbm...\n",
        stderr);
    return 2;
  }
  std::string error;
  std::vector<zendry::Ref<zendry::PageCandidates>> found;
  double find_ms = 0;
  for (const char* path : paths) {
    zendry::Ref<zendry::PageImage> image = zendry::ReadPnm(path, &error);
    if (!image) {
      std::fprintf(stderr, "cannot read %s: %s\n", path, error.c_str());
      return 1;
    }
    const auto start = Clock::now();
    zendry::Ref<zendry::PageCandidates> page;
    if (!zendry::FindBatchCandidates(*image, &page, &error)) {
      std::fprintf(stderr, "%s: %s\n", path, error.c_str());
      return 1;
    }
    find_ms += Ms(start);
    found.push_back(std::move(page));
  }
  Totals best;
  for (int run = 0; run < runs; ++run) {
    zendry::Ref<zendry::SymbolBatch> batch;
    const bool made = exact ? zendry::MakeExactSymbolBatch(
                                  zendry::kExactMatchThreshold, zendry::kExactMatchWeight,
                                  zendry::kExactRefineLimit, &batch, &error)
                            : zendry::MakeSymbolBatch(0.95, 0.5, &batch, &error);
    if (!made) return 1;
    Totals t;
    for (const zendry::Ref<zendry::PageCandidates>& page : found) {
      // Classification takes the candidates, so each run gets its own list
      // of the same (unchanged) candidates.
      zendry::Ref<zendry::PageCandidates> copy =
          zendry::MakeRef<zendry::PageCandidates>(page->width, page->height);
      copy->candidates = page->candidates;
      copy->residual = page->residual;
      const auto start = Clock::now();
      if (!zendry::AddCandidatesToBatch(*batch, *copy, &error)) {
        std::fprintf(stderr, "classification failed: %s\n", error.c_str());
        return 1;
      }
      t.classify_ms += Ms(start);
      if ((mode == 0 || batch->SymbolCount() > limit) && !CodeBatch(*batch, threads, &t)) return 1;
    }
    if (!batch->Pages().empty() && !CodeBatch(*batch, threads, &t)) return 1;
    if (run == 0 || t.classify_ms + t.code_ms < best.classify_ms + best.code_ms) best = t;
  }
  std::printf(
      "pages %zu find_ms %.1f classify_ms %.1f code_ms %.1f serial_ms %.1f batches %d bytes %llu "
      "hash %016llx\n",
      found.size(), find_ms, best.classify_ms, best.code_ms, best.classify_ms + best.code_ms,
      best.batches, static_cast<unsigned long long>(best.bytes),
      static_cast<unsigned long long>(best.hash));
  return 0;
}
