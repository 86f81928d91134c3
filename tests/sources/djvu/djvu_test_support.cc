/*
 * Produces two views of a DjVu document for the tests to compare: what the reader under test
 * returns, and what DjVuLibre's command-line tools report. Outlines from both sides end up as
 * OutlineEntry trees: WalkOutline moves the reader's cursor, while DjvusedOutline parses printed
 * text with Sexpr and turns it into entries with Convert and Resolve. Page images are compared
 * with a file that ddjvu writes and ReadPnm loads. The tools run anew on each call, and nothing is
 * cached between calls.
 */
#include "tests/sources/djvu/djvu_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "app/codec/pnm_file.h"
#include "tests/sources/source_test_util.h"

namespace zendry::test {

namespace {

// Reads the children of the entry under the cursor and leaves the cursor on that same entry. The
// caller's loop depends on this, because its next sibling move starts from there. For A with child
// A1, followed by B, the cursor goes A, A1, back to A, then B.
void BuildChildren(ReaderOutline& outline, std::vector<OutlineEntry>* out, int depth) {
  // Both exits come before any move, so the cursor needs no restoring. The depth limit bounds the
  // recursion if an outline never ends.
  if (depth > 1000 || outline.HasNoChildren()) return;
  outline.MoveToFirstChild();
  Ref<OutlineItem> previous;
  Ref<OutlineItem> item = outline.CurrentItem();
  // The status of the sibling move is not looked at: after the last sibling the cursor stays put,
  // CurrentItem repeats the previous object and the loop ends.
  while (item && item != previous) {
    OutlineEntry entry{ToUtf8(item->Title()), item->PageIndex(), {}};
    BuildChildren(outline, &entry.children, depth + 1);
    out->push_back(std::move(entry));
    previous = item;
    outline.MoveToNextSibling();
    item = outline.CurrentItem();
  }
  outline.MoveToParent();
}

// A reader of what print-outline prints: lists, symbols and strings with
// C-style escapes.
class Sexpr {
 public:
  explicit Sexpr(std::string text) : text_(std::move(text)) {}

  struct Node {
    bool is_list = false;
    bool is_string = false;
    std::string atom;
    std::vector<Node> items;
  };

  // Parses one value starting at pos_ and recurses for lists. Returns false when the text ends
  // before a value starts or before a list is closed, so empty tool output fails at once.
  bool Parse(Node* node) {
    Skip();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      node->is_list = true;
      for (;;) {
        Skip();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == ')') {
          ++pos_;
          return true;
        }
        Node child;
        if (!Parse(&child)) return false;
        node->items.push_back(std::move(child));
      }
    }
    if (c == '"') {
      ++pos_;
      node->is_string = true;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        char ch = text_[pos_++];
        // The character after a backslash is consumed here, so an escaped quote does not end the
        // string. Octal escapes take up to three digits: \304 is 3 × 64 + 0 × 8 + 4 = 196, the
        // byte C4. Escapes not listed below, such as \" and \\, stand for the character itself.
        if (ch == '\\' && pos_ < text_.size()) {
          ch = text_[pos_++];
          if (ch >= '0' && ch <= '7') {
            int v = ch - '0';
            for (int k = 0;
                 k < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++k) {
              v = v * 8 + (text_[pos_++] - '0');
            }
            ch = static_cast<char>(v);
          } else if (ch == 'n') {
            ch = '\n';
          } else if (ch == 't') {
            ch = '\t';
          } else if (ch == 'r') {
            ch = '\r';
          }
        }
        node->atom += ch;
      }
      ++pos_;
      return true;
    }
    // Anything else is a bare symbol such as bookmarks, which ends at white space or a
    // parenthesis. Both flags stay false, so callers can tell it from a string.
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '(' && text_[pos_] != ')') {
      node->atom += text_[pos_++];
    }
    return true;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  std::string text_;
  size_t pos_ = 0;
};

// Gives a zero-based page, or -1 for targets that do not start with "#" or match nothing. With
// four pages "#4" gives 3, while "#9" gives -1 unless a page is named 9.
int32_t Resolve(const std::string& target, int32_t pages,
                const std::map<std::string, int32_t>& named) {
  if (target.size() < 2 || target[0] != '#') return -1;
  const std::string name = target.substr(1);
  // At most nine digits keep stoi in range, since 999999999 fits in 32 bits. A number outside the
  // document falls through to the name lookup.
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 9) {
    const int32_t n = std::stoi(name);
    if (n >= 1 && n <= pages) return n - 1;
  }
  const auto found = named.find(name);
  return found == named.end() ? -1 : found->second;
}

void Convert(const Sexpr::Node& list, int32_t pages, const std::map<std::string, int32_t>& named,
             std::vector<OutlineEntry>* out) {
  for (const Sexpr::Node& item : list.items) {
    // Skips symbols and empty lists, so items[0] below exists.
    if (!item.is_list || item.items.empty()) continue;
    OutlineEntry entry;
    if (item.items[0].is_string) entry.title = item.items[0].atom;
    if (item.items.size() > 1 && item.items[1].is_string) {
      entry.page = Resolve(item.items[1].atom, pages, named);
    }
    Sexpr::Node rest;
    // What follows the title and target are the children: ("A" "#1" ("A1" "#2")) leaves one item,
    // the list for A1. The minimum keeps the start within the vector when an entry has a title
    // only.
    rest.items.assign(item.items.begin() + std::min<size_t>(2, item.items.size()),
                      item.items.end());
    Convert(rest, pages, named, &entry.children);
    out->push_back(std::move(entry));
  }
}

}  // namespace

// GoogleTest finds this function by its name and argument type and uses it in failure messages. A
// nested entry prints as ("A" 0 ("A1" 1)).
void PrintTo(const OutlineEntry& entry, std::ostream* os) {
  *os << "(\"" << entry.title << "\" " << entry.page;
  for (const OutlineEntry& child : entry.children) {
    *os << " ";
    PrintTo(child, os);
  }
  *os << ")";
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      // Joins a surrogate pair and consumes its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<OutlineEntry> WalkOutline(ReaderOutline& outline) {
  std::vector<OutlineEntry> top;
  if (outline.MoveToRoot() != 0) return top;
  BuildChildren(outline, &top, 0);
  return top;
}

std::vector<OutlineEntry> DjvusedOutline(const std::string& path, int32_t pages) {
  std::map<std::string, int32_t> named;
  std::istringstream ls(Output("djvused -e ls " + Quote(path) + " 2>/dev/null"));
  std::string line;
  while (std::getline(ls, line)) {
    std::istringstream fields(line);
    int number;
    std::string type, size, name;
    // Only lines with all four fields and type P are pages. Other lines fail the extraction or the
    // type test and add no name.
    if (fields >> number >> type >> size >> name && type == "P") named.emplace(name, number - 1);
  }
  Sexpr parser(Output("djvused -u -e print-outline " + Quote(path) + " 2>/dev/null"));
  Sexpr::Node root;
  std::vector<OutlineEntry> top;
  // A document without an outline also ends here, with an empty tree.
  if (!parser.Parse(&root) || root.items.empty() || root.items[0].atom != "bookmarks") return top;
  root.items.erase(root.items.begin());
  Convert(root, pages, named, &top);
  return top;
}

int32_t DjvusedPageCount(const std::string& path) {
  int32_t n = -1;
  // Empty output makes sscanf return EOF, not 1, so a failed djvused also gives -1.
  if (std::sscanf(Output("djvused -e n " + Quote(path) + " 2>/dev/null").c_str(), "%d", &n) != 1) {
    return -1;
  }
  return n;
}

DumpInfo DjvusedPageInfo(const std::string& path, int32_t page_number) {
  DumpInfo info;
  const std::string select = "select " + std::to_string(page_number) + "; ";
  const std::string size = Output("djvused -e " + Quote(select + "size") + " " + Quote(path));
  // Values that sscanf does not reach keep their defaults, so output without a rotation leaves it
  // at 0.
  std::sscanf(size.c_str(), "width=%d height=%d rotation=%d", &info.width, &info.height,
              &info.rotation);
  const std::string dump = Output("djvused -e " + Quote(select + "dump") + " " + Quote(path));
  const size_t at = dump.find("INFO [");
  if (at != std::string::npos) {
    // These three are parsed only to get to the resolution behind them; the size comes from the
    // command above.
    int w, h, minor;
    std::sscanf(dump.c_str() + dump.find("DjVu ", at), "DjVu %dx%d, v%d, %d dpi", &w, &h, &minor,
                &info.dpi);
  }
  return info;
}

std::string DifferenceFromDdjvu(const PageImage& image, const std::string& path, int32_t index,
                                const std::string& scratch) {
  const bool bilevel = image.Kind() == kKindBilevel;
  // The scratch path must end with a slash, as the name is simply appended. The name is the same
  // for each page of a format, which works because the file is removed once it has been read.
  const std::string out = scratch + "ddjvu_page." + (bilevel ? "pbm" : "ppm");
  const std::string command = "ddjvu -format=" + std::string(bilevel ? "pbm" : "ppm") +
                              " -page=" + std::to_string(index + 1) + " " + Quote(path) + " " +
                              Quote(out) + " 2>/dev/null";
  if (RunShell(command) != 0) return "ddjvu failed: " + command;
  std::string error;
  Ref<PageImage> expected = ReadPnm(out, &error);
  std::remove(out.c_str());
  if (!expected) return "cannot read ddjvu output: " + error;
  // The sizes and then the kinds must agree before the loop, which uses one width, height and
  // pixel size to read the rows of both images.
  if (expected->Width() != image.Width() || expected->Height() != image.Height()) {
    return "size " + std::to_string(image.Width()) + "x" + std::to_string(image.Height()) +
           ", ddjvu " + std::to_string(expected->Width()) + "x" +
           std::to_string(expected->Height());
  }
  if (expected->Kind() != image.Kind() || image.Flags() != 0) return "kind or flags differ";
  const int bpp = BytesPerPixel(image.Kind());
  int64_t differing = 0;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* a = image.Row(y);
    const uint8_t* b = expected->Row(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      if (bilevel) {
        // Bilevel pixels match when both are zero or both are nonzero, whatever the nonzero value.
        // Colour pixels must match in all bytes, and a pixel counts once however many of its bytes
        // differ.
        differing += (a[x] != 0) != (b[x] != 0);
      } else {
        differing += std::memcmp(a + x * bpp, b + x * bpp, bpp) != 0;
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " pixels differ from ddjvu";
}

}  // namespace zendry::test
