// Code-blocks are independent (style 0, limits fixed in advance), so
// threads take them one at a time from a shared counter; a block's bytes
// depend only on its coefficients and limit, never on the thread.
#include "codecs/jpx/detail/jpx_tier1.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "codecs/jpx/detail/jpx_block_coder.h"
#include "common/run_on_threads.h"

namespace zendry::jpx {
namespace {

constexpr size_t kRoom = size_t{1} << 16;

struct Job {
  const ComponentPlane* plane;
  const JpxSubband* band;
  JpxCodeBlock* block;
};

}  // namespace

bool CodeAllBlocks(JpxImage* image, int threads, std::vector<Ref<ByteStream>>* outputs) {
  std::vector<Job> jobs;
  for (int c = 0; c < image->component_count; ++c) {
    JpxComponent& comp = image->components[c];
    for (JpxResolution& res : comp.resolutions) {
      for (int s = 0; s < res.subband_count; ++s) {
        JpxSubband& band = res.subbands[s];
        for (JpxCodeBlock& block : band.blocks) jobs.push_back({&comp.plane, &band, &block});
      }
    }
  }
  if (threads < 1) threads = 1;
  if (static_cast<size_t>(threads) > jobs.size())
    threads = jobs.empty() ? 1 : static_cast<int>(jobs.size());
  outputs->clear();
  std::vector<std::unique_ptr<BlockCoder>> coders;
  for (int t = 0; t < threads; ++t) {
    Ref<ByteStream> out = MakeRef<ByteStream>(ByteStream::kDefaultStep);
    std::unique_ptr<BlockCoder> coder(new (std::nothrow) BlockCoder);
    if (!out || !coder) return false;
    outputs->push_back(std::move(out));
    coders.push_back(std::move(coder));
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](int t) noexcept {
    BlockCoder& coder = *coders[t];
    ByteStream* out = (*outputs)[t].get();
    for (size_t i; !failed.load(std::memory_order_relaxed) &&
                   (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
      const Job& job = jobs[i];
      // ByteStream grows by fixed steps; growing by half the length keeps
      // the copies linear in the output.
      out->Reserve(std::max(out->Length() / 2, kRoom));
      job.block->coder = static_cast<uint32_t>(t);
      if (!coder.Code(*job.plane, *job.band, job.block, out) || out->Failed()) {
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  RunOnThreads(threads, work);
  return !failed.load();
}

}  // namespace zendry::jpx
