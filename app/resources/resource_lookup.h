// How every part of the program fetches a text or a dialog: the resource
// file's selected language first, then the built-in resources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/resources/dialog_template.h"
#include "app/resources/resource_file.h"

namespace zendry {

// The text for id (UTF-8); empty when neither the resource file nor the
// built-in table has it.
std::string LoadString(const ResourceFile& resources, uint32_t id);

// Dialog id from the resource file when its selected language has it and
// its bytes read back whole, else the built-in template. False, with
// *dialog untouched, when neither has it.
bool LoadDialogTemplate(const ResourceFile& resources, uint32_t id, DialogTemplate* dialog);

// pattern with its first "%s" replaced by value; any other '%' stays as it
// is. Translated texts never reach a printf-style formatter.
std::string FillPlaceholder(std::string_view pattern, std::string_view value);

}  // namespace zendry
