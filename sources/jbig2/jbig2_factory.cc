/*
 * Builds a new Jbig2Reader per call, handed out as a DocumentReader.
 */
#include "sources/jbig2/jbig2_reader.h"
#include "sources/reader_factories.h"

namespace zendry {

Ref<DocumentReader> CreateJbig2Reader() {
  return MakeRef<Jbig2Reader>();
}

}  // namespace zendry
