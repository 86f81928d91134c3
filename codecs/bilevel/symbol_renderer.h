// Our own picture of a symbol-coded page, drawn the way a T.88 decoder
// composes it, so that decoders can be checked against it pixel for pixel.
#pragma once

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/page_symbols.h"
#include "codecs/bilevel/symbol_classifier.h"
#include "common/ref_counted.h"

namespace zendry {

// The page as decoded: every instance's class representative ORed in at
// (x, y), clipped to the page, then the residual (a refined instance's
// class is its own shape, so it too shows its own pixels). None when the bitmap
// cannot be made or an instance's class is not in `classes`.
Ref<BiLevelBitmap> RenderPageSymbols(const PageSymbols& page, const SymbolClassifier& classes);

}  // namespace zendry
