/*
 * Runs one helper process at a time over a Unix stream socket pair. Start spawns the child with
 * one end of the pair and keeps the other with the pid; Stop closes that end, waits, kills if need
 * be and reaps. Start begins by stopping any earlier worker, and the destructor stops the last
 * one, so a child is neither left running nor left a zombie.
 */
#include "sources/remote/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace zendry::remote {
namespace {

// Owners of the spawn settings, so every way out releases them.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

std::string Ended(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? ""
                                    : "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

// Uses the default grace, so destruction can block for about two seconds on a worker that ignores
// its closed socket.
WorkerProcess::~WorkerProcess() {
  Stop();
}

bool WorkerProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          std::string* why, int shared) {
  Stop(std::chrono::milliseconds(0));
  int ends[2];
  // Close-on-exec keeps both ends out of other programs this process may start; a stray copy would
  // hide the end of stream from the peer.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *why = std::string("no socket for a page worker: ") + strerror(errno);
    return false;
  }
  SpawnActions actions;
  SpawnAttributes attributes;
  posix_spawn_file_actions_t* fa = &actions.actions;
  posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy only.
  posix_spawn_file_actions_adddup2(fa, ends[1], kWorkerSocket);
  if (shared >= 0) posix_spawn_file_actions_adddup2(fa, shared, kWorkerShared);
  // Runs after the copies above: closes from 5 up with a shared file, from 4 up without.
  // Descriptor 2 is left alone, so stderr stays the parent's.
  posix_spawn_file_actions_addclosefrom_np(fa, shared >= 0 ? kWorkerShared + 1 : kWorkerSocket + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise carry over through exec.
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  const int failed =
      posix_spawn(&pid, program.c_str(), fa, &attributes.attributes, argv.data(), environ);
  // With the parent's copy gone, the worker's exit shows up as end of stream on ends[0].
  close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    *why = "cannot start " + program + ": " + strerror(failed);
    return false;
  }
  pid_ = pid;
  socket_ = ends[0];
  return true;
}

std::string WorkerProcess::Stop(std::chrono::milliseconds grace) {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  if (pid_ <= 0) return {};
  const pid_t pid = pid_;
  pid_ = -1;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + grace;
  // Polls each millisecond; a zero grace still checks once, so a worker already ended reports its
  // own status.
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return Ended(status);
    if (got < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing to wait for
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The child is still unreaped, so its pid cannot have passed to another process.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Ended(status);
}

std::string ProgramBesideThisOne(const std::string& name) {
  char self[PATH_MAX];
  // readlink adds no terminator, so the path is built from n.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + name;
}

}  // namespace zendry::remote
