// libtiff's error texts, made fit to show a user: one line, without the file
// name the front end prints anyway, and without the counts libtiff computes
// by unsigned subtraction when a strip lies past the end of the file ("got
// 18446744073709550238 bytes"): its read errors are restated in our words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zendry::tiff_detail {

namespace messages {

enum class Count { kValid, kNegative, kImpossible, kNone };

// A decimal count at `text`, its length in *used. One that does not fit in
// 63 bits is a negative value printed unsigned.
inline Count ParseCount(std::string_view text, int64_t* value, size_t* used) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const size_t first = i;
  uint64_t v = 0;
  bool fits = true;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (v > (uint64_t{INT64_MAX} - digit) / 10) fits = false;
    if (fits) v = v * 10 + digit;
  }
  *used = i;
  if (i == first) return Count::kNone;
  if (!fits) return Count::kImpossible;
  *value = static_cast<int64_t>(v);
  return negative ? Count::kNegative : Count::kValid;
}

// What a read error's opening names, in our words: "Read error on strip 7"
// is strip 7, "Read error at row 0, col 16, tile 1" is tile 1.
inline std::string ReadTarget(std::string_view opening) {
  auto number_after = [&](std::string_view word) -> std::string {
    const size_t at = opening.find(word);
    if (at == std::string_view::npos) return {};
    const size_t from = at + word.size();
    size_t to = from;
    while (to < opening.size() && opening[to] >= '0' && opening[to] <= '9') ++to;
    return std::string(opening.substr(from, to - from));
  };
  if (std::string n = number_after("tile "); !n.empty()) return "tile " + n;
  if (std::string n = number_after("strip "); !n.empty()) return "strip " + n;
  if (std::string n = number_after("scanline "); !n.empty()) return "the strip at row " + n;
  const std::string row = number_after("row ");
  const std::string col = number_after("col ");
  if (!row.empty() && !col.empty()) return "the tile at row " + row + ", column " + col;
  return "the image data";
}

// "<opening>; got G bytes, expected E" restated; empty when `text` is not
// one of libtiff's short-read errors.
inline std::string RestateShortRead(std::string_view text) {
  static constexpr std::string_view kGot = "; got ";
  static constexpr std::string_view kExpected = " bytes, expected ";
  const size_t got_at = text.find(kGot);
  if (text.rfind("Read error ", 0) != 0 || got_at == std::string_view::npos) return {};
  std::string_view rest = text.substr(got_at + kGot.size());
  int64_t got = 0, expected = 0;
  size_t used = 0;
  const Count got_kind = ParseCount(rest, &got, &used);
  if (got_kind == Count::kNone || rest.substr(used, kExpected.size()) != kExpected) return {};
  rest.remove_prefix(used + kExpected.size());
  if (ParseCount(rest, &expected, &used) != Count::kValid) return {};
  const std::string target = ReadTarget(text.substr(0, got_at));
  const std::string size = std::to_string(expected) + " bytes";
  // A read returns -1 when the system fails it; the mapped file's checks
  // subtract the data's offset from the file's size unsigned, so data that
  // starts past the end "got" an impossible count.
  if (got_kind == Count::kNegative) return target + " cannot be read (" + size + " expected)";
  if (got_kind == Count::kImpossible || got > expected) {
    return target + " lies past the end of the file (" + size + " expected)";
  }
  if (got == expected) return {};
  return target + " is cut short: the file holds " + std::to_string(got) + " of its " + size;
}

}  // namespace messages

// `text` as one line in our words; `path` is the file it is about.
inline std::string InOurWords(std::string_view text, std::string_view path) {
  if (!path.empty() && text.size() > path.size() + 2 && text.substr(0, path.size()) == path &&
      text.substr(path.size(), 2) == ": ") {
    text.remove_prefix(path.size() + 2);
  }
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    const bool space = static_cast<unsigned char>(c) < 0x20 || c == ' ';
    if (space) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::string restated = messages::RestateShortRead(line);
  return restated.empty() ? line : restated;
}

}  // namespace zendry::tiff_detail
