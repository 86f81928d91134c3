// UTF-8 as the documents, archives and resource files give it, to the UTF-16
// the PDF's text strings and the dialog hold. Text from outside may be in a
// legacy code page or cut short: it is shown, never refused.
#pragma once

#include <string>
#include <string_view>

namespace zendry {

// Each maximal ill-formed subpart (the longest start of a valid sequence, or
// else one byte) becomes one U+FFFD, the practice Unicode recommends; every
// well-formed sequence, U+0000 included, is kept.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace zendry
