// Many sources in one command: each to DIR/<its derived name>, a failed file
// told on one line while the others go on. Files run side by side while the
// ones running have fewer pages than there are threads, so a folder of
// short documents fills the cores as one long book does.
#pragma once

#include <atomic>

#include "app/cli/cli_options.h"

namespace zendry {

// Converts options.sources into options.output_dir with `threads` threads
// in all. Returns the exit status: 0, 1 when any file failed, 128 + the
// signal when `signal` became nonzero (running files then end with the
// pages done so far, the rest are not started).
int ConvertBatch(const CliOptions& options, int32_t threads, bool show_progress,
                 const std::atomic<int>& signal);

}  // namespace zendry
