// A container's quota caps the CPUs as much as the affinity mask does: a
// process allowed 2 CPUs' time on a 15-CPU machine gains nothing from 15
// threads but their memory.
#include "app/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace zendry {
namespace {

// The quota in CPUs from cgroup v2's cpu.max ("max 100000" or "200000
// 100000") or v1's cfs files; 0 when there is none.
double CgroupCpuQuota() {
  std::ifstream v2("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (v2 >> quota >> period) {
    if (quota == "max" || period <= 0) return 0;
    return std::stod(quota) / period;
  }
  std::ifstream v1_quota("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream v1_period("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  double q = 0;
  if (v1_quota >> q && v1_period >> period && q > 0 && period > 0) return q / period;
  return 0;
}

}  // namespace

int32_t UsableCpuCount() {
  int32_t cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int32_t>(std::thread::hardware_concurrency());
  double quota = 0;
  try {
    quota = CgroupCpuQuota();
  } catch (...) {
    quota = 0;  // an unreadable quota sets no limit
  }
  if (quota > 0) cpus = std::min(cpus, static_cast<int32_t>(std::ceil(quota)));
  return std::max(cpus, 1);
}

}  // namespace zendry
