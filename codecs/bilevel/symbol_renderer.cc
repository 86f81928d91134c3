/*
 * Rebuilds a page on one cleared bitmap from shapes looked up by class index, so the classifier
 * must still hold the classes the instances were numbered with.
 */
#include "codecs/bilevel/symbol_renderer.h"

namespace zendry {

Ref<BiLevelBitmap> RenderPageSymbols(const PageSymbols& page, const SymbolClassifier& classes) {
  Ref<BiLevelBitmap> out = BiLevelBitmap::CreateCleared(page.width, page.height);
  if (!out) return nullptr;
  for (const SymbolInstance& instance : page.instances) {
    const SymbolCandidate* rep = classes.Representative(instance.class_index);
    if (!rep) return nullptr;
    const BiLevelBitmap& b = *rep->bitmap;
    // OR keeps black pixels already drawn where symbol boxes overlap; a plain copy would erase
    // them with the later box's white.
    Blit(*out, b, 0, 0, b.Width(), b.Height(), instance.x, instance.y, CombineOp::kOr);
  }
  if (page.residual) {
    const BiLevelBitmap& r = *page.residual;
    Blit(*out, r, 0, 0, r.Width(), r.Height(), 0, 0, CombineOp::kOr);
  }
  return out;
}

}  // namespace zendry
