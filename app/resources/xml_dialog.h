// Turns a Dialog element of the resource file into a dialog template's
// values. Internal to app/resources.
#pragma once

#include <pugixml.hpp>

#include "app/resources/dialog_template.h"

namespace zendry {

// Never fails: missing numbers are 0, missing texts empty, numbers out of a
// field's range take its nearest value, and controls past kMaxDialogItems
// are left out, since the format cannot count them.
DialogTemplate DialogFromXml(const pugi::xml_node& dialog);

}  // namespace zendry
