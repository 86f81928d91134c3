/*
 * Looks a text or dialog up in the given resource file and turns to the built-in tables when that
 * gives nothing usable, deciding afresh for each id. FillPlaceholder completes a text that has
 * been fetched.
 */
#include "app/resources/resource_lookup.h"

#include <vector>

#include "app/resources/built_in_dialogs.h"
#include "app/resources/built_in_strings.h"
#include "app/resources/dialog_template_parser.h"

namespace zendry {

std::string LoadString(const ResourceFile& resources, uint32_t id) {
  std::string text;
  // The return value decides, not the text: an entry found empty stays empty.
  if (resources.LookupString(id, &text)) return text;
  const char* built_in = BuiltInString(id);
  return built_in ? built_in : "";
}

bool LoadDialogTemplate(const ResourceFile& resources, uint32_t id, DialogTemplate* dialog) {
  std::vector<uint8_t> bytes;
  if (resources.BuildDialogTemplate(id, &bytes) &&
      ParseDialogTemplate(bytes.data(), bytes.size(), dialog)) {
    return true;
  }
  bytes = BuiltInDialogTemplate(id);
  return !bytes.empty() && ParseDialogTemplate(bytes.data(), bytes.size(), dialog);
}

std::string FillPlaceholder(std::string_view pattern, std::string_view value) {
  const size_t at = pattern.find("%s");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string text(pattern.substr(0, at));
  text += value;
  // Skips the two characters of "%s"; a "%s" inside value is not replaced in turn.
  text += pattern.substr(at + 2);
  return text;
}

}  // namespace zendry
