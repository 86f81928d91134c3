// The settings file: which language of the resource file to use. Read once
// at start-up, never written.
#pragma once

#include <string>
#include <string_view>

namespace zendry {

inline constexpr char kSettingsFileName[] = "ZendryConverterLiteSetting.xml";

class SettingsFile {
 public:
  // Reads Setting/General/Language's ID. True when the file loaded with the
  // root "Setting"; the language is then that ID, or empty when General,
  // Language or ID is missing. False for a missing, unreadable or non-XML
  // file or another root; the language is then "en".
  bool Load(const std::string& path);
  // The same for the file's text in memory.
  bool LoadText(std::string_view xml);

  // "en" until a file loads.
  const std::string& Language() const { return language_; }

 private:
  std::string language_ = "en";
};

}  // namespace zendry
