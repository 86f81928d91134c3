// Reads a settings or resource file into a pugixml document without letting
// the file decide how long that takes or how much it holds. Internal to
// app/resources.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace zendry {

// Our files are a few kilobytes; anything past this is not one of them.
inline constexpr size_t kMaxXmlFileBytes = size_t{16} << 20;

// True when path is a regular file of at most kMaxXmlFileBytes that parses
// as XML; *doc then holds it. On false *doc is empty.
bool LoadXmlFile(const std::string& path, pugi::xml_document* doc);

// The same for text in memory.
bool LoadXmlText(std::string_view text, pugi::xml_document* doc);

}  // namespace zendry
