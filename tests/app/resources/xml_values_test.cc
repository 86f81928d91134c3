/*
 * Checks how text becomes field values: ParseDecimal gives a wide signed number, To32Bits, ToInt16
 * and ToUint16 clamp it to their range, and ReplaceEscapes works on strings alone.
 */
#include "app/resources/xml_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zendry::xml_values {
namespace {

// Parsing stops at the first non-digit, so "0x40" gives 0 and "3.9" gives 3.
TEST(XmlValues, DecimalNumbersFollowTheFilesRule) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},    {"abc", 0}, {"203", 203}, {"  \t\n42", 42}, {"+7", 7},  {"-1", -1}, {"12abc", 12},
      {"1 2", 1}, {"- 5", 0}, {"--5", 0},   {"0x40", 0},      {"007", 7}, {"3.9", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

// The exact limit is left open; it must only lie outside the 32-bit range, so To32Bits still
// clamps.
TEST(XmlValues, OverlongNumbersSaturateInsteadOfWrapping) {
  // 2^64 + 5 would wrap to 5 in 64-bit arithmetic.
  EXPECT_GT(ParseDecimal("18446744073709551621"), int64_t{UINT32_MAX});
  EXPECT_LT(ParseDecimal("-18446744073709551621"), int64_t{INT32_MIN});
  EXPECT_GT(ParseDecimal(std::string(100000, '9')), int64_t{UINT32_MAX});
}

TEST(XmlValues, FieldsTakeTheirRange) {
  EXPECT_EQ(To32Bits(-1), 0xFFFFFFFFu);
  EXPECT_EQ(To32Bits(2160591044), 0x80C800C4u);  // a style written unsigned
  EXPECT_EQ(To32Bits(-2147483648LL), 0x80000000u);
  // Input clamps to INT32_MIN..UINT32_MAX, so a too large number ends with the same bits as -1.
  EXPECT_EQ(To32Bits(ParseDecimal("99999999999")), 0xFFFFFFFFu);
  EXPECT_EQ(To32Bits(ParseDecimal("-99999999999")), 0x80000000u);
  EXPECT_EQ(ToInt16(70000), 32767);
  EXPECT_EQ(ToInt16(-70000), -32768);
  EXPECT_EQ(ToInt16(-5), -5);
  EXPECT_EQ(ToUint16(-5), 0);
  EXPECT_EQ(ToUint16(70000), 65535);
}

// A backslash does not escape another: of two before an n, the first stays and the second becomes
// the newline.
TEST(XmlValues, EscapesBecomeControlCharacters) {
  const struct {
    const char* text;
    const char* replaced;
  } cases[] = {
      {"a\\nb", "a\nb"}, {"\\r\\n\\t", "\r\n\t"}, {"\\x\\", "\\x\\"}, {"\\\\n", "\\\n"},
      {"\\", "\\"},      {"\\N", "\\N"},          {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceEscapes(c.text), c.replaced) << c.text;
}

}  // namespace
}  // namespace zendry::xml_values
