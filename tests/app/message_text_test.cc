// Messages are one line whatever a library or a file name puts in them.
#include "app/message_text.h"

#include <gtest/gtest.h>

namespace zendry {
namespace {

TEST(OneLineTest, FoldsBreaksAndHidesControlCharacters) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"", ""},
      {"as it is", "as it is"},
      {"first\nsecond", "first; second"},
      {"Error in 'DIRM' chunk:\ntwo records for the same NAME",
       "Error in 'DIRM' chunk: two records for the same NAME"},
      {"higher than 1.\r\nData version number is 127.\n",
       "higher than 1. Data version number is 127."},
      {"  blanks  \n\n   around  ", "blanks; around"},
      {"a\ttab", "a tab"},
      {"bell\a and \x1b[31mred", "bell? and ?[31mred"},
      {"\xc4\x8d\n\xc5\xbe", "\xc4\x8d; \xc5\xbe"},  // UTF-8 kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.text), c.line) << c.text;
}

}  // namespace
}  // namespace zendry
