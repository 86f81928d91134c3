// UTF-8 decoding of text from outside: every well-formed sequence kept, and
// each maximal ill-formed subpart shown as one U+FFFD, never dropped.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zendry {
namespace {

std::string Shown(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? std::string(1, char(c)) : "<" + std::to_string(c) + ">";
  return out;
}

TEST(Utf8ToUtf16, WellFormedKeptIllFormedReplacedByMaximalSubpart) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC4\x8D\xE2\x82\xAC", u"\u010D\u20AC"},
      {"\xD0\x9E\xD0\xB1", u"\u041E\u0431"},
      {"\xE6\x97\xA5", u"\u65E5"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"L\xE9gacy", u"L\uFFFDgacy"},  // Latin-1
      {"\xFF", u"\uFFFD"},
      {"\x80\x80", u"\uFFFD\uFFFD"},                      // stray continuations
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate spelt in UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // cut short at the end
      {"a\xE2\x82x", u"a\uFFFDx"},                        // cut short before ASCII
      {"\xF0\x9F\x98\xC4\x8D", u"\uFFFD\u010D"},          // cut short before a sequence
      {"\xF1\x80\x80\xE1\x80\xC0", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << Shown(c.out);
}

}  // namespace
}  // namespace zendry
