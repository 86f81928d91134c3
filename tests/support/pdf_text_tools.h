// What the text-layer tests ask of the outside tools: a shell command's
// output, text compared up to white space, and the words poppler finds
// with their boxes.
#pragma once

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zendry::test {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command's standard output; *status its exit status.
inline std::string Sh(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

// True when every tool named (separated by spaces) is on PATH.
inline bool HaveTools(const std::string& tools) {
  return Sh("for t in " + tools + "; do command -v $t >/dev/null || echo missing; done").empty();
}

// Text with every white space removed: what "equal up to white space" compares.
inline std::string Squeezed(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c > 0x20) out += static_cast<char>(c);
  }
  return out;
}

inline size_t WordCount(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

inline bool QpdfClean(const std::string& pdf) {
  int status = 0;
  Sh("qpdf --check " + Quote(pdf) + " >/dev/null 2>&1", &status);
  return status == 0;
}

struct WordBox {
  double x0, y0, x1, y1;  // points from the top-left corner
  std::string text;
};

// Words as `pdftotext -raw -bbox` gives them: in content order.
inline std::vector<WordBox> PopplerWords(const std::string& pdf) {
  const std::string xml = Sh("pdftotext -raw -bbox " + Quote(pdf) + " - 2>/dev/null");
  static const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<WordBox> boxes;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    boxes.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return boxes;
}

}  // namespace zendry::test
