#include "common/fail.h"

namespace zendry {

bool Fail(std::string* error, std::string_view reason) noexcept {
  if (!error) return false;
  try {
    error->assign(reason);
  } catch (const std::bad_alloc&) {
    // Short enough for the string's own buffer: this assignment allocates nothing.
    error->assign(kOutOfMemory);
  }
  return false;
}

}  // namespace zendry
