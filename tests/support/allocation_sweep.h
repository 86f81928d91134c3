// Allocation failure at an encoder's border, tested by failing every
// allocation the encoder makes in turn. A program that links this replaces
// the global operator new for everything it holds, so each such test is a
// program of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry::test {

// A colour or grey page of seeded noise over a gradient: enough detail that
// an encoder's every stage has work. Made before any allocation is armed.
Ref<PageImage> NoisyPage(PageKind kind, int32_t width, int32_t height, int32_t flags);

// Appends the encoder's output to *out, or returns false with its reason.
using EncodeToBytes = std::function<bool(std::vector<uint8_t>* out, std::string* error)>;

// Runs `encode` with memory to spare, then again and again with its first,
// second, ... allocation failing (and every one after it), until a run
// fails none. Each failing run must return false with "out of memory" in
// its reason; the run that fails none must give the bytes of the first.
// Reports through gtest; returns how many runs had an allocation fail.
int SweepAllocationFailures(const EncodeToBytes& encode);

}  // namespace zendry::test
