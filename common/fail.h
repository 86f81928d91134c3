// The engine's failure shape: an operation returns false (or no object) and
// leaves a short reason where the front end will show it. Nothing throws
// past an encoder's border; the one exception the standard library can
// raise on any string or vector, std::bad_alloc, is caught there.
#pragma once

#include <new>
#include <string>
#include <string_view>

namespace zendry {

// Stores `reason` in *error when there is one; always false, so that a
// failing path reads `return Fail(error, "...")`. Never throws: when the
// reason itself cannot be stored, *error says "out of memory".
bool Fail(std::string* error, std::string_view reason) noexcept;

// The reason every allocation failure carries.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// Runs `body` (returning bool) at an encoder's border: an allocation failure
// anywhere inside becomes false with the reason "out of memory". What the
// body changed before it threw is the caller's to drop.
template <class Body>
bool FailOnOutOfMemory(std::string* error, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(error, kOutOfMemory);
  }
}

}  // namespace zendry
