// The irreversible path (T.800 G.3, F.4.8.2, E.1): the page into float
// planes through the irreversible colour transform, the 9/7 wavelet, and
// scalar dead-zone quantisation into the component planes tier-1 codes.
#pragma once

#include <string>

#include "codecs/jpx/detail/jpx_image.h"
#include "common/page_image.h"

namespace zendry::jpx {

// The image-domain quantisation step that `quality` (0 to 1; higher is
// finer) asks for; each band's own step is this over its synthesis norm,
// so that every band adds the same squared error per sample.
double StepForQuality(float quality);

// Fills the planes of `image` (sizes, levels and component count set,
// planes allocated, BuildGeometry done) with the quantised 9/7
// coefficients of `page` (same size; ICT when colour), and sets every
// band's step and Mb and every component's guard bits. False with *error
// when memory fails or a band would need more guard bits than a stream can
// signal; the planes are then unusable.
bool PrepareIrreversible(const PageImage& page, JpxImage* image, double step, int threads,
                         std::string* error);

// The L2 norm of the 1-D 9/7 synthesis of a unit coefficient in the
// low-pass band after `level` splits (level >= 0) or in the high-pass band
// of split `level` (level >= 1). Used for the steps; exposed for tests.
double SynthesisNorm(int level, bool high);

// Forward 9/7 on one line of n samples in place (low-pass first, then
// high-pass), and its inverse; exposed so tests can check the pair.
void Forward97(float* line, int32_t n, float* scratch);
void Inverse97(float* line, int32_t n, float* scratch);

}  // namespace zendry::jpx
