// The program's own dialog templates, used where the resource file's
// selected language has none (or one that does not read back).
#pragma once

#include <cstdint>
#include <vector>

namespace zendry {

// The built-in template id as extended dialog template bytes, the same form
// ResourceFile::BuildDialogTemplate gives; empty when there is none.
std::vector<uint8_t> BuiltInDialogTemplate(uint32_t id);

}  // namespace zendry
