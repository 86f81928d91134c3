// How the settings and resource files spell their values: decimal numbers
// and the escapes of string texts. Internal to app/resources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zendry::xml_values {

// Leading white space, an optional sign, then decimal digits up to the first
// non-digit; no digits give 0. The magnitude saturates well above 32 bits, so
// an overlong number never wraps back to a small one.
int64_t ParseDecimal(std::string_view text);

// A 32-bit field: values from -2^31 to 2^32-1 as their 32-bit pattern (-1 is
// 0xFFFFFFFF, as are styles written unsigned); beyond, the nearest of those.
uint32_t To32Bits(int64_t value);

// A 16-bit coordinate or size, clamped to -32768..32767.
int16_t ToInt16(int64_t value);

// A 16-bit unsigned field such as a point size, clamped to 0..65535.
uint16_t ToUint16(int64_t value);

// The two-character sequences \r, \n and \t become CR, LF and tab.
std::string ReplaceEscapes(std::string_view text);

}  // namespace zendry::xml_values
