// The complete JPEG stream of a JPEG-coded TIFF page, for a PDF to carry
// unchanged.
#pragma once

#include <tiffio.h>

#include <string>

#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry::tiff_detail {

// The current directory's page as one JPEG interchange in *out, its colour
// markers saying what libtiff would show; false with the reason in *why
// when the page cannot be carried so.
bool AssembleJpeg(TIFF* tif, Ref<ByteBlock>* out, std::string* why);

}  // namespace zendry::tiff_detail
