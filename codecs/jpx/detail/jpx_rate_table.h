// The rate as plane limits: how many bit-planes the code-blocks of each
// kind of subband keep, counted from each block's own top plane. The LL
// band is never limited.
#pragma once

#include "codecs/jpx/detail/jpx_image.h"

namespace zendry::jpx {

// Index t = 1..5 names the five finest decomposition levels, coarsest
// first: t = 5 is level 1, the finest (resolution 5 of a five-level
// stream). Index 0 is unused.
struct PlaneLimits {
  int luma_hl_lh[6];    // A
  int luma_hh[6];       // B
  int chroma_hl_lh[6];  // C
  int chroma_hh[6];     // D
};

// Above 0.9999 every limit is kUnlimited. Otherwise a budget of
// trunc(210 - 210 q) planes (210 at or below 0.0001, the sum of all
// starting limits 10 and 11) is taken from the limits in widening rounds,
// the finest chrominance first. `rate` must not be NaN.
PlaneLimits MakePlaneLimits(float rate);

// The limit of a subband of orientation `o` at decomposition level
// `level` (1 = finest) of component `component`; kUnlimited for LL and for
// levels coarser than the table's five.
int LimitFor(const PlaneLimits& limits, int component, Orientation o, int level);

}  // namespace zendry::jpx
