// How many threads a conversion should use by default: the CPUs this
// process may run on (its affinity mask), no more than its cgroup's CPU
// quota allows (rounded up), at least one.
#pragma once

#include <cstdint>

namespace zendry {

int32_t UsableCpuCount();

}  // namespace zendry
