/*
 * Reads the command line from left to right straight into the caller's CliOptions, then settles
 * what the remaining words mean. Words that are not options are only collected in the loop,
 * because --output-dir may stand anywhere and decides whether they are SOURCE and DEST or all
 * sources. The first mistake ends the parse with a reason in *error, and the options may then be
 * partly changed, so they are meant for use only with kRun. The two functions that derive a PDF
 * name from a source also serve the batch conversion, which keeps the names the same in both
 * places.
 */
#include "app/cli/cli_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/utf8.h"

namespace zendry {

// Nothing ties this text to the parser: a new option or a changed default, range or value name
// must be edited here by hand too.
const char kCliUsage[] =
    "Usage: zendry-convert [options] SOURCE [DEST]\n"
    "       zendry-convert [options] --output-dir DIR SOURCE...\n"
    "Converts an image document (DjVu, TIFF, CBZ/CBR, PCX/DCX, BMP/JPEG/PNG/GIF, JBIG2)\n"
    "into a compact PDF.\n"
    "DEST defaults to SOURCE with its extension replaced by .pdf; with --output-dir,\n"
    "each SOURCE goes to DIR under that name.\n"
    "\n"
    "Options:\n"
    "  --bilevel ROUTE                   how masks are coded: g4, jbig2-generic, jbig2 (shared\n"
    "                                    symbols, lossy) or jbig2-exact (shared symbols,\n"
    "                                    refined to every pixel; the default)\n"
    "  --colour jpeg|jpx                 how backgrounds are coded (default jpeg)\n"
    "  --quality Q                       JPEG quality or JPEG 2000 rate, 0 to 1 (default 0.55)\n"
    "  --match-threshold T               jbig2 symbol match threshold, 0 to 1 (default 0.95)\n"
    "  --match-weight W                  jbig2 symbol match weight, 0 to 1 (default 0.5)\n"
    "  --batch-mode M                    0: a dictionary per page, 1: shared batches (default 1)\n"
    "  --batch-limit N                   symbol classes per batch (default 600)\n"
    "  --recompress                      re-encode pages stored as JPEG (default: kept)\n"
    "  --djvu-layers keep|split          DjVu compound pages: keep their own layers (default)\n"
    "                                    or split the rendered page by darkness\n"
    "  --no-outline                      leave out the bookmarks made from the document's\n"
    "                                    outline or folders\n"
    "  --max-page-megapixels N           pages larger than N million pixels are written blank\n"
    "                                    instead of decoded (default 1000)\n"
    "  --no-text                         leave out the hidden text (default: kept, searchable)\n"
    "  --title T, --author A, --subject S, --keywords K\n"
    "                                    document information, over the document's own\n"
    "  --output-dir DIR                  convert every SOURCE into DIR\n"
    "  --threads N                       threads for pages and files (default: the CPUs\n"
    "                                    this process may use); the PDF is the same for any N\n"
    "  --memory MB                       what pages in work may hold at once (default 1024)\n"
    "  -f, --force                       replace an existing DEST\n"
    "  -q, --quiet                       no progress display\n"
    "  -h, --help                        show this help\n"
    "  --version                         show the version\n";

namespace {

// Accepts text only if all of it is one finite number from lo to hi, both included; otherwise *out
// is left alone. An empty text needs its own test, since strtod would stop at its end and return
// 0.
bool ParseDouble(const std::string& text, double lo, double hi, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old error would refuse a
  // good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // "0.5x" fails because end stops at the x. The isfinite test is needed for "nan", which would
  // pass both range comparisons.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The same rules for whole numbers. Base 10 is fixed, so "010" is ten, while "0x10" and "1.5" fail
// at the first character that is not a digit.
bool ParseInt(const std::string& text, long lo, long hi, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

// The caller passes options holding the defaults; only what is given gets overwritten, and the
// last of a repeated option wins. Help and version return at once, so a mistake after them goes
// unnoticed while one before them is reported.
CliParse ParseCliOptions(const std::vector<std::string>& args, CliOptions* options,
                         std::string* error) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty argument count as positional; empty ones are refused after the loop.
    // After "--" everything is positional, so a source may be named "-scan.djvu".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return CliParse::kHelp;
    if (arg == "--version") return CliParse::kVersion;
    if (arg == "-f" || arg == "--force") {
      options->force = true;
      continue;
    }
    if (arg == "--no-text") {
      options->no_text = true;
      continue;
    }
    if (arg == "--recompress") {
      options->recompress = true;
      continue;
    }
    if (arg == "--no-outline") {
      options->outline = false;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
      continue;
    }

    // Options with a value, as "--name value" or "--name=value".
    std::string name = arg, value;
    bool have_value = false;
    // Splits at the first "=", so --title=a=b gives the title "a=b". have_value keeps --quality=
    // from taking the next argument as its value; the empty text is then refused as a number.
    if (const size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      have_value = true;
    }
    // Must match the chain of names below. A name missing here is refused as unknown; one listed
    // here without a branch below would be accepted and do nothing, as ok starts out true.
    static const char* const kValued[] = {
        "--bilevel",    "--colour",      "--quality",     "--match-threshold",     "--match-weight",
        "--batch-mode", "--batch-limit", "--djvu-layers", "--max-page-megapixels", "--title",
        "--author",     "--subject",     "--keywords",    "--output-dir",          "--threads",
        "--memory"};
    bool known = false;
    for (const char* k : kValued) known = known || name == k;
    if (!known) {
      *error = "unknown option: " + arg;
      return CliParse::kUsageError;
    }
    if (!have_value) {
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return CliParse::kUsageError;
      }
      // The next argument is taken as it is, even with a leading dash: --title -x sets the title
      // "-x".
      value = args[++i];
    }

    EncodingSettings& s = options->settings;
    double d = 0;
    long n = 0;
    bool ok = true;
    if (name == "--bilevel") {
      if (value == "g4")
        s.BilevelEncoder = kBilevelCcittG4;
      else if (value == "jbig2-generic")
        s.BilevelEncoder = kBilevelJbig2Generic;
      else if (value == "jbig2")
        s.BilevelEncoder = kBilevelJbig2Symbols;
      else if (value == "jbig2-exact")
        s.BilevelEncoder = kBilevelJbig2Exact;
      else
        ok = false;
    } else if (name == "--colour") {
      if (value == "jpeg")
        s.ColourEncoder = kColourJpeg;
      else if (value == "jpx")
        s.ColourEncoder = kColourJpx;
      else
        ok = false;
    } else if (name == "--quality") {
      ok = ParseDouble(value, 0.0, 1.0, &d);
      // Stored before ok is tested: a refused number leaves d at 0 here, and the parse then ends
      // with kUsageError. The other numeric options work the same way.
      s.ColourQuality = static_cast<float>(d);
    } else if (name == "--match-threshold") {
      ok = ParseDouble(value, 0.0, 1.0, &d);
      s.SymbolMatchThreshold = d;
    } else if (name == "--match-weight") {
      ok = ParseDouble(value, 0.0, 1.0, &d);
      s.SymbolMatchWeight = d;
    } else if (name == "--batch-mode") {
      ok = ParseInt(value, 0, 1, &n);
      s.BatchMode = static_cast<int32_t>(n);
    } else if (name == "--djvu-layers") {
      ok = value == "keep" || value == "split";
      options->split_layers = value == "split";
    } else if (name == "--max-page-megapixels") {
      // The lower bound is one pixel (0.000001 million), so a limit of zero cannot be given.
      ok = ParseDouble(value, 0.000001, 1e9, &d);
      options->max_page_megapixels = d;
    } else if (name == "--title") {
      options->title = Utf8ToUtf16(value);
    } else if (name == "--author") {
      options->author = Utf8ToUtf16(value);
    } else if (name == "--subject") {
      options->subject = Utf8ToUtf16(value);
    } else if (name == "--keywords") {
      options->keywords = Utf8ToUtf16(value);
    } else if (name == "--output-dir") {
      // Empty is refused because an empty output_dir means "not given" after the loop, and
      // DestinationIn needs at least one character.
      ok = !value.empty();
      options->output_dir = value;
    } else if (name == "--threads") {
      ok = ParseInt(value, 1, 1024, &n);
      options->threads = static_cast<int32_t>(n);
    } else if (name == "--memory") {
      ok = ParseInt(value, 1, 1L << 30, &n);
      // Megabytes to bytes: 1024 becomes 1073741824. Widening before the shift matters where long
      // has 32 bits; the largest value, 2^30, gives 2^50 and fits.
      options->memory_bytes = int64_t{n} << 20;
    } else if (name == "--batch-limit") {
      ok = ParseInt(value, 1, 1000000, &n);
      s.BatchSymbolLimit = static_cast<int32_t>(n);
    }
    if (!ok) {
      *error = "invalid value for " + name + ": " + value;
      return CliParse::kUsageError;
    }
  }

  if (positional.empty() || positional[0].empty()) {
    *error = "no source document given";
    return CliParse::kUsageError;
  }
  // With a folder every positional word is a source, so there is no DEST and no upper limit on
  // their number.
  if (!options->output_dir.empty()) {
    for (const std::string& source : positional) {
      if (source.empty()) {
        *error = "a source given is empty";
        return CliParse::kUsageError;
      }
    }
    options->sources = positional;
    // The fields for a single source are filled from the first one, so they are set in both modes.
    options->source = positional[0];
    options->destination = DestinationIn(options->output_dir, positional[0]);
    return CliParse::kRun;
  }
  // An empty DEST is refused rather than replaced by the default name, which is used only when the
  // argument is absent.
  if (positional.size() >= 2 && positional[1].empty()) {
    *error = "no destination given (DEST is empty)";
    return CliParse::kUsageError;
  }
  if (positional.size() > 2) {
    *error = "too many arguments: " + positional[2];
    return CliParse::kUsageError;
  }
  options->source = positional[0];
  options->destination = positional.size() == 2 ? positional[1] : DeriveDestination(positional[0]);
  return CliParse::kRun;
}

// Drops the source's own folder: "out" and "books/a.djvu" give "out/a.pdf", as does "out/".
// Sources from different folders can therefore share a result. dir must not be empty, because
// back() is undefined on an empty string.
std::string DestinationIn(std::string_view dir, std::string_view source) {
  const size_t slash = source.find_last_of('/');
  const std::string name =
      DeriveDestination(slash == std::string_view::npos ? source : source.substr(slash + 1));
  std::string path(dir);
  if (path.back() != '/') path += '/';
  return path + name;
}

// Replaces only the last extension and keeps the folder: "a.tar.gz" gives "a.tar.pdf". A dot in a
// folder name does not count: in "vol.1/scan" the dot is at 3 and the name starts at 6, so the
// result is "vol.1/scan.pdf". ".hidden" becomes ".hidden.pdf".
std::string DeriveDestination(std::string_view source) {
  const size_t slash = source.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = source.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot <= name_start) {
    return std::string(source) + ".pdf";
  }
  return std::string(source.substr(0, dot)) + ".pdf";
}

}  // namespace zendry
