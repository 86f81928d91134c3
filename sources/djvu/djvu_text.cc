// The zone tree's depth is the file's to choose, and ours to bound. Word
// zones are taken as they are; a zone that holds its text whole (a line or
// a page without words) is cut at line ends and spaces, each piece given
// its share of the box by character, which is how the text would have been
// set.
#include "sources/djvu/djvu_text.h"

#include <algorithm>
#include <cstring>

#include "common/utf8.h"

namespace zendry {
namespace {

// Far beyond real text (seven kinds of zone) and any real page's words.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxWordsPerPage = 1 << 20;

// Control characters count as white space: DjVu ends lines, paragraphs,
// regions and columns with them, and recognisers leave them inside words.
bool IsSpace(char16_t c) {
  return c < 0x20 || c == u' ' || c == 0x7F || c == 0x00A0 || c == 0x3000;
}

int32_t Clamp(int64_t v, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, limit));
}

class Frame {
 public:
  explicit Frame(const StoredPageFrame& f)
      : f_(f),
        shown_w_(f.rotation & 1 ? f.height : f.width),
        shown_h_(f.rotation & 1 ? f.width : f.height) {}

  // A stored rectangle (bottom-left origin, x0 y0 inclusive, x1 y1
  // exclusive) as a box of the shown page, never empty.
  PageTextBox Map(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // Top-left origin in the stored page.
    const int64_t u0 = x0, u1 = x1, v0 = int64_t{f_.height} - y1, v1 = int64_t{f_.height} - y0;
    int64_t a0, a1, b0, b1;  // in the shown page
    switch (f_.rotation & 3) {
      case 1: a0 = v0, a1 = v1, b0 = f_.width - u1, b1 = f_.width - u0; break;
      case 2:
        a0 = f_.width - u1, a1 = f_.width - u0, b0 = f_.height - v1, b1 = f_.height - v0;
        break;
      case 3: a0 = f_.height - v1, a1 = f_.height - v0, b0 = u0, b1 = u1; break;
      default: a0 = u0, a1 = u1, b0 = v0, b1 = v1; break;
    }
    PageTextBox box{Clamp(a0, shown_w_), Clamp(b0, shown_h_), Clamp(a1, shown_w_),
                    Clamp(b1, shown_h_)};
    // A box that fell outside the page or was empty still places its text.
    if (box.x1 <= box.x0) {
      box.x0 = std::min(box.x0, std::max(shown_w_ - 1, 0));
      box.x1 = box.x0 + 1;
    }
    if (box.y1 <= box.y0) {
      box.y0 = std::min(box.y0, std::max(shown_h_ - 1, 0));
      box.y1 = box.y0 + 1;
    }
    return box;
  }

 private:
  StoredPageFrame f_;
  int32_t shown_w_;
  int32_t shown_h_;
};

bool ReadInt(miniexp_t* list, int64_t* out) {
  if (!miniexp_consp(*list) || !miniexp_numberp(miniexp_car(*list))) return false;
  *out = miniexp_to_int(miniexp_car(*list));
  *list = miniexp_cdr(*list);
  return true;
}

// What ends a zone's text in the stored text, dropped from a zone read whole.
char Separator(TextZoneKind kind) {
  switch (kind) {
    case kZoneColumn: return '\v';
    case kZoneRegion: return '\035';
    case kZoneParagraph: return '\037';
    case kZoneLine: return '\n';
    case kZoneWord: return ' ';
    default: return '\0';
  }
}

class TextBuilder {
 public:
  explicit TextBuilder(const StoredPageFrame& frame) : frame_(frame) {}

  // Zones come parents first, so one pass decides for each whether it is
  // read whole and which line its words join.
  void Walk(const TextLayer& layer) {
    const std::vector<TextZone>& zones = layer.zones;
    const size_t n = zones.size();
    // Per zone: has children, has character children.
    std::vector<uint8_t> below(n, 0);
    for (size_t i = 1; i < n; ++i) {
      below[zones[i].parent] |= 1 | (zones[i].kind > kZoneWord ? 2 : 0);
    }
    // Per zone: its children are read, and the line their words join
    // (−1 for none yet).
    std::vector<uint8_t> open(n, 0);
    std::vector<int64_t> owner(n, -1);
    for (size_t i = 0; i < n && words_ < kMaxWordsPerPage; ++i) {
      const TextZone& zone = zones[i];
      const bool root = zone.parent == kNoZone;
      if (!root && !open[zone.parent]) continue;
      const int64_t line_owner = root ? -1 : owner[zone.parent];
      const int64_t id = static_cast<int64_t>(i);
      const bool is_line = zone.kind == kZoneLine;
      const bool is_word = zone.kind == kZoneWord || zone.kind == kZoneCharacter;
      if (below[i] != 1) {
        size_t end = zone.text_end;
        if (end > zone.text_begin && layer.text[end - 1] == Separator(zone.kind)) --end;
        const std::u16string text =
            Utf8ToUtf16({layer.text.data() + zone.text_begin, end - zone.text_begin});
        const PageTextBox box = frame_.Map(zone.x0, zone.y0, zone.x1, zone.y1);
        if (is_word) {
          AddWord(line_owner < 0 ? id : line_owner, text, box);
        } else {
          AddWholeText(text, box);
        }
        continue;
      }
      if (static_cast<int>(zone.depth) >= kMaxDepth) continue;
      open[i] = 1;
      owner[i] = is_line ? id : (is_word ? line_owner : id);
    }
  }

  PageText Take() { return std::move(text_); }

 private:
  void AddWord(int64_t owner, const std::u16string& text, const PageTextBox& box) {
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    if (b == e) return;
    std::u16string word = text.substr(b, e - b);
    for (char16_t& c : word) {
      if (IsSpace(c)) c = u' ';
    }
    if (owner != owner_ || text_.lines.empty()) {
      text_.lines.emplace_back();
      owner_ = owner;
    }
    text_.lines.back().words.push_back({std::move(word), box});
    ++words_;
  }

  // Text held whole by a zone above the word level: its lines share the
  // box's height, the words of each line its width, by character count.
  void AddWholeText(const std::u16string& text, const PageTextBox& box) {
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      lines.emplace_back(start, end);
      start = end + 1;
    }
    const int64_t height = box.y1 - box.y0;
    for (size_t l = 0; l < lines.size(); ++l) {
      const auto [start, end] = lines[l];
      const size_t chars = end - start;
      PageTextBox row = box;
      row.y0 = box.y0 + static_cast<int32_t>(height * static_cast<int64_t>(l) /
                                             static_cast<int64_t>(lines.size()));
      row.y1 = box.y0 + static_cast<int32_t>(height * static_cast<int64_t>(l + 1) /
                                             static_cast<int64_t>(lines.size()));
      if (row.y1 <= row.y0) row.y1 = row.y0 + 1;
      const int64_t width = box.x1 - box.x0;
      const int64_t owner = --whole_owner_;  // every line its own
      size_t i = start;
      while (i < end) {
        while (i < end && IsSpace(text[i])) ++i;
        size_t j = i;
        while (j < end && !IsSpace(text[j])) ++j;
        if (j > i) {
          PageTextBox word = row;
          word.x0 = box.x0 + static_cast<int32_t>(width * static_cast<int64_t>(i - start) /
                                                  static_cast<int64_t>(chars));
          word.x1 = box.x0 + static_cast<int32_t>(width * static_cast<int64_t>(j - start) /
                                                  static_cast<int64_t>(chars));
          if (word.x1 <= word.x0) word.x1 = word.x0 + 1;
          AddWord(owner, text.substr(i, j - i), word);
        }
        i = j;
      }
    }
  }

  Frame frame_;
  PageText text_;
  int64_t owner_ = -1;
  int64_t whole_owner_ = -1;
  size_t words_ = 0;
};

}  // namespace

PageText TextFromZones(const TextLayer& layer, const StoredPageFrame& frame) {
  TextBuilder builder(frame);
  builder.Walk(layer);
  return builder.Take();
}

std::vector<PageLink> LinksFromMapAreas(const std::vector<miniexp_t>& areas,
                                        const StoredPageFrame& frame,
                                        const std::function<int32_t(const std::string&)>& resolve) {
  const Frame map(frame);
  std::vector<PageLink> links;
  for (miniexp_t area : areas) {
    // (maparea url comment shape effect...)
    if (!miniexp_consp(area)) continue;
    miniexp_t url = miniexp_cadr(area);
    if (miniexp_consp(url)) url = miniexp_cadr(url);  // (url href target)
    const char* href = miniexp_stringp(url) ? miniexp_to_str(url) : nullptr;
    if (!href || !*href) continue;
    miniexp_t shape = miniexp_nth(3, area);
    if (!miniexp_consp(shape) || !miniexp_symbolp(miniexp_car(shape))) continue;
    const char* kind = miniexp_to_name(miniexp_car(shape));
    miniexp_t rest = miniexp_cdr(shape);
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (std::strcmp(kind, "rect") == 0 || std::strcmp(kind, "oval") == 0 ||
        std::strcmp(kind, "text") == 0) {
      int64_t x, y, w, h;
      if (!ReadInt(&rest, &x) || !ReadInt(&rest, &y) || !ReadInt(&rest, &w) ||
          !ReadInt(&rest, &h)) {
        continue;
      }
      x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    } else if (std::strcmp(kind, "poly") == 0) {
      int64_t x, y;
      bool any = false;
      while (ReadInt(&rest, &x) && ReadInt(&rest, &y)) {
        x0 = any ? std::min(x0, x) : x, x1 = any ? std::max(x1, x) : x;
        y0 = any ? std::min(y0, y) : y, y1 = any ? std::max(y1, y) : y;
        any = true;
      }
      if (!any) continue;
    } else {
      continue;  // a line has no area to click
    }
    PageLink link;
    link.box = map.Map(x0, y0, x1, y1);
    if (href[0] == '#') {
      link.page = resolve(href);
      if (link.page < 0) continue;  // a page this document does not have
    } else {
      link.uri = href;
    }
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace zendry
