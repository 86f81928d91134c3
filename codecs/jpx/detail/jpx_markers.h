// Code-stream marker segments (T.800 A.4 to A.6): the main header, the one
// tile-part's header, and the end.
#pragma once

#include <cstddef>

#include "codecs/jpx/detail/jpx_image.h"
#include "common/byte_stream.h"

namespace zendry::jpx {

// SOC, SIZ, COD (LRCP, one layer, image->levels levels, 64×64 blocks, 5/3)
// and QCD with no quantisation and 2 guard bits for component 0's range;
// a QCC for each component whose range differs (the RCT's colour
// differences), so that every band's Mb covers its coefficients. An
// irreversible image gets the 9/7 filter and each band's step instead, with
// a QCC for each component whose steps or guard bits differ from the first's.
void WriteMainHeader(const JpxImage& image, ByteStream* out);

// SOT with Psot left open, then SOD; returns where SOT starts.
size_t BeginTile(ByteStream* out);

// Patches Psot to reach the end of `out`. False when the tile-part is
// longer than its 32-bit length can say.
bool EndTile(ByteStream* out, size_t sot);

// EOC.
void WriteEnd(ByteStream* out);

}  // namespace zendry::jpx
