// One constructor per reader, for the kind table's factory. Each lives in
// its reader's folder; none means the build has no such reader.
#pragma once

#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry {

Ref<DocumentReader> CreateDjvuReader();     // sources/djvu/
Ref<DocumentReader> CreateImageReader();    // sources/image/
Ref<DocumentReader> CreateArchiveReader();  // sources/archive/
Ref<DocumentReader> CreatePcxReader();      // sources/pcx/
Ref<DocumentReader> CreateJbig2Reader();    // sources/jbig2/

}  // namespace zendry
