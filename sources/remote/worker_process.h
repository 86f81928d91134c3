// A helper process started from a known executable with a socket to talk
// over, and ended and reaped by its owner. The program gets its end of the
// socket as fd 3, the file its owner shares with it (if any) as fd 4,
// /dev/null as stdin and stdout, no other descriptor, an empty signal mask
// and default dispositions; no shell and no PATH search.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zendry::remote {

// The descriptor a worker finds its socket on.
constexpr int kWorkerSocket = 3;
// The descriptor a worker finds what its owner shares with it; nothing is
// open there when the owner shares nothing.
constexpr int kWorkerShared = 4;

class WorkerProcess {
 public:
  WorkerProcess() = default;
  // Stops the worker as Stop does.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts `program` with `args` after its name and `shared` (-1: none) as
  // its kWorkerShared; false with the reason when it cannot be started
  // (nothing is left running then).
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string* why,
             int shared = -1);
  bool Running() const { return pid_ > 0; }
  int Socket() const { return socket_; }
  pid_t Pid() const { return pid_; }
  // Closes the socket, so the worker sees its end, and reaps it; one that
  // has not ended within `grace` (0: at once) is killed first. How it
  // ended, in words ("exited with status 1", "killed by signal 9"); empty
  // when no worker was running or it exited with status 0.
  std::string Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

// `name` in the directory of this process's own executable; empty when
// that cannot be told.
std::string ProgramBesideThisOne(const std::string& name);

}  // namespace zendry::remote
