// Command-line parsing for zendry-convert, apart from main so that it can
// be tested without running a conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_job.h"
#include "pdf/pdf_types.h"

namespace zendry {

struct CliOptions {
  std::string source;
  std::string destination;  // empty: derived from the source
  // With --output-dir: every source, each converted to DIR/<derived name>.
  std::string output_dir;
  std::vector<std::string> sources;
  EncodingSettings settings = ConversionDefaults();
  bool force = false;
  bool quiet = false;
  bool recompress = false;    // decode and re-encode pages that are JPEGs already
  bool split_layers = false;  // DjVu compound pages split by darkness, not kept as stored
  bool outline = true;        // bookmarks from the document's outline or folders
  double max_page_megapixels = kDefaultMaxPageMegapixels;
  bool no_text = false;  // leave a document's hidden text out of the PDF
  // Document information over the document's own, as UTF-16; empty: the document's.
  std::u16string title, author, subject, keywords;
  int32_t threads = 0;  // 0: the CPUs this process may use
  int64_t memory_bytes = kDefaultMemoryBytes;
};

enum class CliParse {
  kRun,
  kHelp,
  kVersion,
  kUsageError,  // *error says what is wrong
};

CliParse ParseCliOptions(const std::vector<std::string>& args, CliOptions* options,
                         std::string* error);

// The destination for a source given without one: the extension of the
// file name (only a dot in the last path component counts) replaced by
// ".pdf", or ".pdf" appended when the name has none.
std::string DeriveDestination(std::string_view source);

// DIR/<the derived name of the source's file name>.
std::string DestinationIn(std::string_view dir, std::string_view source);

extern const char kCliUsage[];

}  // namespace zendry
