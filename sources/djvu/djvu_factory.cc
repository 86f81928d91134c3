/*
 * Creates a DjvuReader, with no document open yet, as a DocumentReader.
 */
#include "sources/djvu/djvu_reader.h"
#include "sources/reader_factories.h"

namespace zendry {

Ref<DocumentReader> CreateDjvuReader() {
  return MakeRef<DjvuReader>();
}

}  // namespace zendry
