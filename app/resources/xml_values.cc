/*
 * Converts attribute text into the number and string forms of dialog templates, with a defined
 * result for malformed input instead of an error. Numbers take two steps: ParseDecimal yields a
 * wide value, then one of the narrowing functions fits it to its field.
 */
#include "app/resources/xml_values.h"

#include <algorithm>

namespace zendry::xml_values {
namespace {

// 2^40 lies beyond every 32-bit value, yet ten times it plus a digit still fits in 64 bits, so the
// step before each cut cannot overflow.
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
  // Clamping comes first because the cast keeps only the low 32 bits: 4294967296 would become 0,
  // but ends as 0xFFFFFFFF.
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

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    }
    // Length 0 marks a byte that cannot lead a sequence. The size test must precede the loop,
    // which reads up to length bytes.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80, which decodes to 0 but needs at least 0x800, and
    // surrogates, which would be stray halves in UTF-16.
    valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte only, so valid text after a broken sequence survives: E2 82 41 gives
      // two U+FFFD and then "A".
      ++i;
    } else if (code >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
      i += length;
    } else {
      out.push_back(static_cast<char16_t>(code));
      i += length;
    }
  }
  return out;
}

}  // namespace zendry::xml_values
