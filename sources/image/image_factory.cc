/*
 * Creates image readers for callers that know only the DocumentReader interface.
 */
#include "sources/image/image_reader.h"
#include "sources/reader_factories.h"

namespace zendry {

Ref<DocumentReader> CreateImageReader() {
  return MakeRef<ImageReader>();
}

}  // namespace zendry
