// Writes a dialog template as the bytes of an extended dialog template
// (version 1, signature 0xFFFF), little-endian, each item on a 4-byte
// boundary from the template's start, no creation data.
#pragma once

#include <cstdint>
#include <vector>

#include "app/resources/dialog_template.h"

namespace zendry {

// Replaces *bytes with the template. False, with *bytes empty, when the
// template has more than kMaxDialogItems items. A text stops at its first
// NUL, and a menu, class or control title name whose first unit is 0xFFFF
// has it written as U+FFFD, so that it cannot read back as an ordinal.
bool WriteDialogTemplate(const DialogTemplate& dialog, std::vector<uint8_t>* bytes);

}  // namespace zendry
