// A written PDF's bookmarks as two independent readers list them: MuPDF
// (`mutool show FILE outline`) and qpdf (`qpdf --json`, key outlines).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace zendry::test {

struct Bookmark {
  std::string title;  // UTF-8
  int32_t page = -1;  // zero-based; -1 without a destination
  std::vector<Bookmark> children;
  // Compares titles, pages and children recursively, so one == checks a whole outline, including
  // the order of siblings.
  bool operator==(const Bookmark&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print mismatches. A
// bookmark A on the first page with a child B on the second prints as "A"@0 ("B"@1 ).
inline void PrintTo(const Bookmark& b, std::ostream* os) {
  *os << '"' << b.title << "\"@" << b.page;
  if (b.children.empty()) return;
  *os << " (";
  for (const Bookmark& child : b.children) {
    PrintTo(child, os);
    *os << ' ';
  }
  *os << ')';
}

namespace detail {

// Reads to end of file before pclose, so the command cannot block on a full pipe. On a nonzero
// exit the result is false, though *out still holds what was printed.
inline bool ReadCommand(const std::string& command, std::string* out) {
  out->clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p) == 0;
}

inline std::string Quoted(const std::string& path) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
  // reopens it: a'b becomes 'a'\''b'.
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Lead byte first, then six bits per continuation byte: U+00E9 gives C3 A9.
inline void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Just enough JSON for qpdf's outline listing.
class Json {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Json(const std::string& text) : s_(text) {}
  // Stays set once an error occurs; callers' loops test it to stop.
  bool failed = false;

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Consumes c only on a match, after skipping white space, so a failed Take can be followed by a
  // try at something else.
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  char Peek() {
    Space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  std::string String() {
    std::string out;
    if (!Take('"')) return Fail(), out;
    // Reads s_ directly rather than through Take, which would drop spaces belonging to the string.
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      c = s_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t u = Hex4();
          if (u >= 0xD800 && u < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            i_ += 2;
            u = 0x10000 + ((u - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          AppendUtf8(u, &out);
          break;
        }
        default: out += c;
      }
    }
    if (!Take('"')) Fail();
    return out;
  }
  // A number, or -1 for null; other values are skipped.
  int64_t NumberOrNull() {
    Space();
    if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      return -1;
    }
    size_t end = i_;
    while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '-'))
      ++end;
    const int64_t v = end > i_ ? std::strtoll(s_.substr(i_, end - i_).c_str(), nullptr, 10) : -1;
    i_ = end;
    return v;
  }
  void Skip() {
    const char c = Peek();
    if (c == '"') {
      String();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      // Peek has already moved past white space, so this steps over the opening bracket.
      ++i_;
      while (!failed && !Take(close)) {
        if (c == '{') {
          String();
          if (!Take(':')) Fail();
        }
        Skip();
        // The comma is optional here and in the other loops, so the closing bracket alone ends a
        // list.
        Take(',');
      }
    } else {
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
    }
  }
  void Fail() {
    failed = true;
    // Moving to the end makes later reads find nothing, so nested calls unwind without checking
    // failed after each step.
    i_ = s_.size();
  }

 private:
  uint32_t Hex4() {
    if (i_ + 4 > s_.size()) return Fail(), 0;
    const uint32_t v = static_cast<uint32_t>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16));
    i_ += 4;
    return v;
  }
  const std::string& s_;
  size_t i_ = 0;
};

// Parses one array of outline items and calls itself for "kids", so the result mirrors the nesting
// and order in the file.
inline std::vector<Bookmark> QpdfItems(Json& json) {
  std::vector<Bookmark> items;
  if (!json.Take('[')) return json.Fail(), items;
  while (!json.failed && !json.Take(']')) {
    Bookmark b;
    if (!json.Take('{')) return json.Fail(), items;
    while (!json.failed && !json.Take('}')) {
      const std::string key = json.String();
      if (!json.Take(':')) json.Fail();
      if (key == "title") {
        b.title = json.String();
      } else if (key == "destpageposfrom1") {
        const int64_t n = json.NumberOrNull();
        // qpdf counts pages from 1: 5 becomes 4, and null, read as -1, stays -1.
        b.page = n > 0 ? static_cast<int32_t>(n - 1) : -1;
      } else if (key == "kids") {
        b.children = QpdfItems(json);
      } else {
        json.Skip();
      }
      json.Take(',');
    }
    items.push_back(std::move(b));
    json.Take(',');
  }
  return items;
}

}  // namespace detail

// False, with what went wrong in *error, when qpdf fails or its output is
// not what was expected.
inline bool QpdfOutline(const std::string& pdf, std::vector<Bookmark>* out, std::string* error) {
  std::string text;
  // Any nonzero exit counts as failure, including the one qpdf uses for warnings alone.
  if (!detail::ReadCommand("qpdf --json --json-key=outlines " + detail::Quoted(pdf), &text)) {
    *error = "qpdf --json failed";
    return false;
  }
  detail::Json json(text);
  // Tells a missing "outlines" key, an error, from an empty array, which is a valid outline
  // without bookmarks.
  bool found = false;
  if (json.Take('{')) {
    while (!json.failed && !json.Take('}')) {
      const std::string key = json.String();
      if (!json.Take(':')) json.Fail();
      if (key == "outlines") {
        *out = detail::QpdfItems(json);
        found = true;
      } else {
        json.Skip();
      }
      json.Take(',');
    }
  }
  if (json.failed || !found) {
    *error = "unexpected qpdf --json output";
    return false;
  }
  return true;
}

// mutool prints one line per item: a mark, a tab per level, the title in
// C-style quotes, a tab, and "#page=N&..." or "(null)".
inline bool MutoolOutline(const std::string& pdf, std::vector<Bookmark>* out, std::string* error) {
  std::string text;
  if (!detail::ReadCommand("mutool show " + detail::Quoted(pdf) + " outline 2>/dev/null", &text)) {
    *error = "mutool show outline failed";
    return false;
  }
  out->clear();
  // levels[d - 1] is the list that takes an item at depth d; the last entry is the children of the
  // item just added.
  std::vector<std::vector<Bookmark>*> levels{out};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Starts at 1 to step over the mark; the tabs that follow give the depth, 1 for a top-level
    // item.
    size_t i = 1;
    while (i < line.size() && line[i] == '\t') ++i;
    const size_t depth = i - 1;
    // Searches from the end because the title may itself contain escaped quotes.
    const size_t close = line.rfind("\"\t");
    // An item may be at most one level deeper than the one before it, which also keeps the resize
    // below from adding null pointers.
    if (depth == 0 || depth > levels.size() || i >= line.size() || line[i] != '"' ||
        close == std::string::npos || close <= i) {
      *error = "unexpected mutool line: " + line;
      return false;
    }
    Bookmark b;
    for (size_t k = i + 1; k < close; ++k) {
      char c = line[k];
      if (c == '\\' && k + 1 < close) {
        c = line[++k];
        // Any other escaped character stands for itself, as in \" and \\.
        c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
      }
      b.title += c;
    }
    const std::string target = line.substr(close + 2);
    // atoi stops at the '&', so "#page=3&..." gives 2; "(null)" leaves the default -1.
    if (target.rfind("#page=", 0) == 0) b.page = std::atoi(target.c_str() + 6) - 1;
    // Must come before the push_back, which may reallocate the list and move its bookmarks,
    // leaving pointers to their children dangling; those deeper entries are dropped here. For
    // depths 1, 2, 1 the third item cuts levels back to just out and becomes a sibling of the
    // first.
    levels.resize(depth);
    levels.back()->push_back(std::move(b));
    levels.push_back(&levels.back()->back().children);
  }
  return true;
}

}  // namespace zendry::test
