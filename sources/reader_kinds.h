// Chooses a reader by the source's file extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry {

enum ReaderKind : int32_t {
  kNoReader = 0,
  kTiffReader = 1,
  kDjvuReader = 2,
  kPdfReader = 3,
  kTextReader = 4,
  kImageReader = 5,
  kXpsReader = 6,
  kComicArchiveReader = 7,
  kPdbReader = 8,
  kJbig2Reader = 9,
  kFb2Reader = 10,
  kPcxReader = 11,
  kMobiReader = 12,
  kEpubReader = 13,
  kDocReader = 14,
};

// The extension as the kind table compares it: from the last '.', or from
// the '.' before a final ".zip"; trimmed of white space and lower-cased;
// empty when the path has no '.'.
std::string ReaderExtension(std::string_view path);

// The kind for a path by its extension; kNoReader for any other extension.
ReaderKind ReaderKindForPath(std::string_view path);

// A new reader of the kind, not yet opened; none for kinds without a reader.
Ref<DocumentReader> CreateReader(ReaderKind kind);

}  // namespace zendry
