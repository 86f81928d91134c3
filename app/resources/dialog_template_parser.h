// Reads the bytes of an extended dialog template back into plain values, for
// the desktop dialog to lay its widgets out from. The bytes may come from a
// resource file someone edited, so nothing in them is trusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/resources/dialog_template.h"

namespace zendry {

// True and *dialog filled when the bytes hold a whole extended template
// (version 1, signature 0xFFFF) with every item and string inside them; false,
// with *dialog untouched, for anything shorter, unterminated or of another
// form. Creation data is skipped and bytes after the last item are ignored.
bool ParseDialogTemplate(const uint8_t* data, size_t size, DialogTemplate* dialog);

}  // namespace zendry
