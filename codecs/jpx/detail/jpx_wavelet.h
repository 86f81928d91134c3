// The reversible 5/3 wavelet (T.800 F.3.8, F.4.8 with the 5/3 lifting of
// Table F.4 and symmetric extension), forward, in place.
#pragma once

#include "codecs/jpx/detail/jpx_image.h"

namespace zendry::jpx {

// Transforms `plane` `levels` times: first the whole plane, then each time
// the low-pass quadrant (ceil(w/2) × ceil(h/2)) of the region before;
// within a level the columns first, then the rows, each side only when it
// has two samples or more. Afterwards the plane holds the subbands in the
// nested arrangement that BuildGeometry describes. False, with the plane
// untouched, when the scratch memory cannot be had.
bool ForwardWavelet(ComponentPlane* plane, int levels);

}  // namespace zendry::jpx
