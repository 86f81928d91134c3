#include "sources/reader_factories.h"

namespace zendry {

// Placeholder until the reader is in: the kind keeps answering none.
Ref<DocumentReader> CreatePcxReader() { return {}; }

}  // namespace zendry
