/*
 * Turns value text into numbers and strings. Numbers take two steps: ParseDecimal reads into 64
 * bits with a capped magnitude, then a narrowing function clamps that to the field's width, so
 * 70000 as a 16-bit coordinate ends at 32767 instead of wrapping to 4464.
 */
#include "app/resources/xml_values.h"

#include <algorithm>

namespace zendry::xml_values {
namespace {

// Ten times this plus 9 still fits in int64_t, so the multiplication in ParseDecimal cannot
// overflow before std::min cuts the value back.
constexpr int64_t kSaturated = int64_t{1} << 40;

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kSaturated);
  }
  return negative ? -value : value;
}

uint32_t To32Bits(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, INT32_MIN, UINT32_MAX));
}

int16_t ToInt16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

uint16_t ToUint16(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, UINT16_MAX));
}

// One pass: no replacement makes a backslash, so this gives what replacing
// \r, then \n, then \t over the whole text gives.
std::string ReplaceEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end sees '\0' here, matches no escape and is copied as it stands.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '\\' && (next == 'r' || next == 'n' || next == 't')) {
      out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : '\t');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace zendry::xml_values
