// The resource file: per language, texts that replace the built-in string
// table and dialogs that replace the built-in templates. Whatever the file
// or the selected language lacks stays built in (resource_lookup.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendry {

inline constexpr char kResourceFileName[] = "ZendryConverterLiteResource.xml";

class ResourceFile {
 public:
  ResourceFile();
  ~ResourceFile();
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  // Drops the previous document, language and strings, then reads the file.
  // False, holding no document, when it is missing, unreadable or not XML.
  bool Load(const std::string& path);
  // The same for the file's text in memory.
  bool LoadText(std::string_view xml);

  // Selects Languages/Language with this ID and takes its Strings. False,
  // with no language selected and no strings, when the ID is empty or no
  // language has it. A language without Strings selects with no strings.
  bool SelectLanguage(const std::string& id);

  // The selected language's text for id (UTF-8, escapes replaced).
  bool LookupString(uint32_t id, std::string* text) const;

  // The selected language's dialog id as extended dialog template bytes.
  // False, with *bytes empty, when no language is selected or it has no
  // such dialog. A dialog element of odd values is built as it stands.
  bool BuildDialogTemplate(uint32_t id, std::vector<uint8_t>* bytes) const;

 private:
  struct Document;
  std::unique_ptr<Document> document_;
  std::map<uint32_t, std::string> strings_;
};

}  // namespace zendry
