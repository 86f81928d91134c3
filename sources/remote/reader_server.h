// The worker's side: one document opened with a reader in this process,
// its calls answered over a socket, one request at a time.
#pragma once

#include <string>

#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry::remote {

// Opens `path` with `reader`, says how that went, then answers requests on
// `fd` until the parent closes it (0) or sends what is no request (1),
// with pixels in the area on `pixels` when the parent shared one there.
// A reader that cannot be had or a document that cannot be opened is told
// and ends the service (0).
int ServeDocument(int fd, int pixels, Ref<DocumentReader> reader, const std::string& path);

}  // namespace zendry::remote
