/*
 * Flattens text in one pass over its bytes. A break is only remembered, and its separator is
 * written when the next character is kept, so breaks at either end leave nothing.
 */
#include "app/message_text.h"

namespace zendry {
namespace {

bool IsBreak(char c) {
  return c == '\n' || c == '\r';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for (const char c : text) {
    if (IsBreak(c)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      pending_break = true;
      continue;
    }
    // Blanks after a break or at the start, and doubled blanks.
    if (IsBlank(c) && (pending_break || out.empty() || out.back() == ' ')) continue;
    if (pending_break && !out.empty()) {
      const char last = out.back();
      // "a\r\n\nb" becomes "a; b", while "a:\nb" becomes "a: b".
      out += last == '.' || last == ':' || last == ';' || last == ',' ? " " : "; ";
    }
    pending_break = false;
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += ' ';
    } else if (u < 0x20 || u == 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace zendry
