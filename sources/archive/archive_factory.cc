/*
 * Hands out a new ArchiveReader behind the general DocumentReader type.
 */
#include "sources/archive/archive_reader.h"
#include "sources/reader_factories.h"

namespace zendry {

Ref<DocumentReader> CreateArchiveReader() {
  return MakeRef<ArchiveReader>();
}

}  // namespace zendry
