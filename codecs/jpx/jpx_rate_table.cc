// The removal order takes planes from where the eye misses them least:
// fine colour detail first, fine luminance next, coarse luminance last;
// each round reaches two slots further down the order, so the first slots
// lose the most.
#include "codecs/jpx/detail/jpx_rate_table.h"

#include <cmath>

namespace zendry::jpx {
namespace {

constexpr int kBudgetAll = 210;

enum Slot { kA, kB, kC, kD };
struct Removal {
  Slot slot;
  int index;
};
constexpr Removal kOrder[20] = {{kD, 5}, {kC, 5}, {kD, 4}, {kC, 4}, {kD, 3}, {kC, 3}, {kD, 2},
                                {kC, 2}, {kB, 5}, {kA, 5}, {kD, 1}, {kC, 1}, {kB, 4}, {kA, 4},
                                {kB, 3}, {kA, 3}, {kB, 2}, {kA, 2}, {kB, 1}, {kA, 1}};

int& At(PlaneLimits& l, Removal r) {
  switch (r.slot) {
    case kA: return l.luma_hl_lh[r.index];
    case kB: return l.luma_hh[r.index];
    case kC: return l.chroma_hl_lh[r.index];
    default: return l.chroma_hh[r.index];
  }
}

}  // namespace

PlaneLimits MakePlaneLimits(float rate) {
  PlaneLimits l;
  for (int t = 0; t < 6; ++t) {
    l.luma_hl_lh[t] = l.luma_hh[t] = l.chroma_hl_lh[t] = l.chroma_hh[t] = kUnlimited;
  }
  if (rate > 0.9999f) return l;
  int budget = kBudgetAll;
  if (rate > 0.0001f) {
    budget = static_cast<int>(std::trunc(kBudgetAll - kBudgetAll * static_cast<double>(rate)));
    if (budget > kBudgetAll) budget = kBudgetAll;
  }
  // The largest bit-plane counts of 8-bit HL/LH and HH bands (Mb 10, 11).
  for (int t = 1; t < 6; ++t) {
    l.luma_hl_lh[t] = l.chroma_hl_lh[t] = 10;
    l.luma_hh[t] = l.chroma_hh[t] = 11;
  }
  // The budget never exceeds the sum of the limits, so this ends.
  for (int round = 1; budget > 0; ++round) {
    const int slots = round * 2 < 20 ? round * 2 : 20;
    for (int s = 0; s < slots && budget > 0; ++s) {
      int& limit = At(l, kOrder[s]);
      if (limit > 0) {
        --limit;
        --budget;
      }
    }
  }
  return l;
}

int LimitFor(const PlaneLimits& limits, int component, Orientation o, int level) {
  if (o == kLL || level > 5) return kUnlimited;
  const int t = 6 - level;
  if (component == 0) return o == kHH ? limits.luma_hh[t] : limits.luma_hl_lh[t];
  return o == kHH ? limits.chroma_hh[t] : limits.chroma_hl_lh[t];
}

}  // namespace zendry::jpx
