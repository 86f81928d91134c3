// The program's own texts: the string table that the resource file's
// selected language may override, and the few texts shown without an
// identifier, which no translation reaches.
#pragma once

#include <cstdint>
#include <vector>

namespace zendry {

// The built-in text for id (UTF-8), or null when the table has none.
const char* BuiltInString(uint32_t id);

// Every identifier the table holds, ascending.
std::vector<uint32_t> BuiltInStringIds();

// Asked before a destination is replaced; %s is the destination's path.
inline constexpr char kReplacePromptText[] = "%s already exists. Do you want to replace it?";
inline constexpr char kInternalErrorText[] = "Internal error";
// The maker's web site: the main dialog's link (control kWebLink) shows the
// name and opens the address.
inline constexpr char kMakerWebSiteName[] = "zendry.example.org";
inline constexpr char kMakerWebAddress[] = "https://zendry.example.org/";

}  // namespace zendry
