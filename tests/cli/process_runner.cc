#include "tests/cli/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace zendry::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program's path as execvp would find it, looked up before fork.
std::string FindProgram(const std::string& program) {
  // A name with a slash is a path already and is not searched for, as with execvp.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* program, char* const* args, int out_fd, int err_fd,
                             const ProcessOptions& options) {
  if (options.signal_group) setpgid(0, 0);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  if (options.address_space) {
    const rlimit limit{options.address_space, options.address_space};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
  }
  if (options.file_size) {
    signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
    const rlimit limit{options.file_size, options.file_size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  if (options.honour_file_permissions && geteuid() == 0) {
    // Gone from the bounding set, the overrides are not given back at exec.
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
      _exit(127);
    }
  }
  // The program starts as from a terminal, whatever this process inherited
  // (a background job of a script ignores SIGINT and SIGQUIT).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(stop, SIG_DFL);
  if (options.pending_signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, options.pending_signal);
    // Blocked and pending signals both survive exec.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0 || raise(options.pending_signal) != 0)
      _exit(127);
  }
  execv(program, args);
  _exit(127);
}

// The first line of /proc/`pid`/`file` that starts with `key`, as KiB; -1
// when there is none.
int64_t ProcField(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

int64_t ProcessMemoryKb(pid_t pid) {
  const int64_t pss = ProcField(pid, "smaps_rollup", "Pss:");
  return std::max<int64_t>(pss >= 0 ? pss : ProcField(pid, "status", "VmRSS:"), 0);
}

std::string ExeOf(pid_t pid) {
  char path[4096];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The memory of `pid` and everything below it, in KiB: each process's
// proportional share (Pss), so that pages the processes share (libraries,
// the page workers' program) count once in all rather than once a process;
// VmRSS where the kernel gives no share. Processes that end while they are
// read count as nothing. A child that still runs its parent's program is
// between posix_spawn's vfork and its exec: it shares the parent's memory,
// which would count twice.
int64_t TreeMemoryKb(pid_t pid) {
  int64_t total = 0;
  std::vector<std::pair<pid_t, std::string>> todo = {{pid, {}}};
  while (!todo.empty()) {
    const auto [p, parent_exe] = todo.back();
    todo.pop_back();
    const std::string exe = ExeOf(p);
    if (exe != parent_exe) total += ProcessMemoryKb(p);
    const std::string tasks = "/proc/" + std::to_string(p) + "/task";
    DIR* dir = opendir(tasks.c_str());
    while (dirent* task = dir ? readdir(dir) : nullptr) {
      if (task->d_name[0] == '.') continue;
      std::ifstream children(tasks + "/" + task->d_name + "/children");
      for (pid_t child; children >> child;) todo.emplace_back(child, exe);
    }
    if (dir) closedir(dir);
  }
  return total;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) return result;
  char out_path[] = "/tmp/zendry-run-out-XXXXXX";
  char err_path[] = "/tmp/zendry-run-err-XXXXXX";
  const int out_fd = mkostemp(out_path, O_CLOEXEC);
  const int err_fd = mkostemp(err_path, O_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) return result;

  const std::string program = FindProgram(argv[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) StartChild(program.c_str(), args.data(), out_fd, err_fd, options);
  close(out_fd);
  close(err_fd);
  if (pid > 0) {
    result.started = true;
    if (options.signal_group) setpgid(pid, pid);  // whichever of the two runs first
    int status = 0;
    rusage usage{};
    auto sampled = start;
    for (;;) {
      const pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) break;
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed - (sampled - start) >= std::chrono::milliseconds(10)) {
        sampled = std::chrono::steady_clock::now();
        result.max_tree_kb = std::max(result.max_tree_kb, TreeMemoryKb(pid));
      }
      if (options.signal && !result.signalled && options.ready && options.ready(pid)) {
        kill(options.signal_group ? -pid : pid, options.signal);
        result.signalled = true;
      }
      if (elapsed > options.limit) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.max_rss_kb = usage.ru_maxrss;
    // The process alone at its true peak, which sampling can miss.
    result.max_tree_kb = std::max(result.max_tree_kb, result.max_rss_kb);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  }
  result.out = Slurp(out_path);
  result.err = Slurp(err_path);
  unlink(out_path);
  unlink(err_path);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::chrono::milliseconds interrupt_after) {
  ProcessOptions options;
  options.limit = limit;
  // The delay counts from here, just before the fork, so it includes the program's start. Both
  // values are captured by copy, and zero leaves `signal` at 0, which sends nothing.
  if (interrupt_after.count() > 0) {
    options.signal = SIGINT;
    const auto start = std::chrono::steady_clock::now();
    options.ready = [start, interrupt_after](pid_t) {
      return std::chrono::steady_clock::now() - start >= interrupt_after;
    };
  }
  return RunProcess(argv, options);
}

bool HaveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  // FindProgram gives back a bare name unchanged when no folder has it; a hit contains a slash and
  // so differs.
  return FindProgram(program) != program;
}

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      // The mask is hexadecimal with signal 1 in the lowest bit: SIGINT, number 2, is bit 1, or
      // 0x2. A process that is gone has no status file, and the answer is false.
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  return false;
}

bool HasOpenFile(pid_t pid, const std::string& part) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no terminator, so the name is cut at `n`. It fails for "." and "..", which are
    // no links, and for a descriptor closed meanwhile; these are passed over.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).find(part) != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace zendry::testing
