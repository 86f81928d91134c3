// What both front ends do before a conversion starts: check the source
// file, make the reader its name calls for, open it and hand its pages to
// the job; and what they check of the destination. One place, so the
// command line and the dialog say the same of the same file.
#pragma once

#include <cstdint>
#include <string>

#include "app/conversion_job.h"
#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry {

struct SourceDocument {
  Ref<DocumentReader> reader;
  Ref<PageSource> pages;
  int32_t page_count = 0;
};

// Opens `path` with the reader its extension names. False with the reason
// in *reason ("Permission denied", "unsupported document type", the
// reader's own words, "no pages"), and *out untouched.
bool OpenSourceDocument(const std::string& path, SourceDocument* out, std::string* reason);

// Builds the document's outline from the reader now, before the job starts,
// and hands it to the job; none when the document has no outline. *warning
// (cleared first) names `path` when the outline was cut.
void AttachOutline(DocumentReader* reader, const std::string& path, ConversionJob* job,
                   std::string* warning);

// False with the reason when the PDF would be written over the source
// (the same path, or the same file by another name).
bool CheckDestination(const std::string& source, const std::string& destination,
                      std::string* reason);

// Settings this build can carry out: masks asked for as symbols are coded
// as generic regions when the symbol coder cannot be made, and *note (when
// given) says so; empty otherwise.
void UseAvailableEncoders(EncodingSettings* settings, std::string* note);

}  // namespace zendry
