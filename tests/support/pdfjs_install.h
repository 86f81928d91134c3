// pdf.js (npm pdfjs-dist) as a third PDF reader for tests: installed once a
// test process into its own temporary folder, where npm's cache makes that
// quick; tests skip the pdf.js part with the reason when it cannot be.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/pdf_text_tools.h"
#include "tests/support/process_temp_dir.h"

namespace zendry::test {

// The folder whose node_modules holds pdfjs-dist; empty, with the reason
// in *why, when node, npm or the registry is missing.
inline const std::string& PdfJsPrefix(std::string* why) {
  static std::string prefix;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string dir = ProcessTempDir() + "pdfjs_5.6.205";
    const std::string module = dir + "/node_modules/pdfjs-dist/package.json";
    if (!HaveTools("node npm")) {
      reason = "node or npm not installed";
    } else {
      int status = 0;
      const std::string out =
          Sh("timeout 180 npm install --prefix " + Quote(dir) +
                 " --no-save --no-audit --no-fund --loglevel=error --fetch-retries=0"
                 " --fetch-timeout=15000 pdfjs-dist@5.6.205 2>&1",
             &status);
      if (status != 0 || !std::filesystem::exists(module)) {
        reason = "npm could not install pdfjs-dist@5.6.205 (registry unreachable?): " +
                 out.substr(0, out.find('\n'));
      }
    }
    if (reason.empty()) prefix = dir;
  }
  *why = reason;
  return prefix;
}

}  // namespace zendry::test
