// A reader of four made-up pages whose every call gives a known result,
// failures with their reasons included, for the worker tests. Opened on a
// scenario name instead of a path: "pages" behaves; "dies-on-page-2",
// "dies-writing-page-2", "truncates-page-2", "garbage-on-page-2",
// "area-garbage-on-page-2" and "silent-on-page-2" make GetPage(2) fail
// that way in the worker (descriptor 3 is the socket, 4 the shared area);
// "refuses" fails to open.
#pragma once

#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry::test {

Ref<DocumentReader> MakeFakeReader();

// What GetPage gives for page `index` of "pages"; none for page 2.
Ref<PageImage> FakePage(int32_t index);

}  // namespace zendry::test
