/*
 * Hands out a new PCX reader as a DocumentReader reference.
 */
#include "sources/pcx/pcx_reader.h"
#include "sources/reader_factories.h"

namespace zendry {

Ref<DocumentReader> CreatePcxReader() {
  return MakeRef<PcxReader>();
}

}  // namespace zendry
