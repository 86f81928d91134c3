// zendry-page-worker KIND PATH: opens one document with the reader of KIND
// and answers its parent's reader calls on descriptor 3 until the parent
// closes it. Started by the converter beside which it is installed; not a
// command for people.
//
// Stopping is the parent's decision: a Ctrl-C reaches the whole process
// group, and the page in hand must still come over for the PDF to hold it,
// so the stop signals are ignored. The worker dies with the thread that
// started it, and ends at its socket's end in any case.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sources/reader_kinds.h"
#include "sources/remote/reader_server.h"
#include "sources/remote/worker_process.h"

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(stop, SIG_IGN);
  if (argc != 3) {
    std::fputs("zendry-page-worker: started by the converter, not by hand\n", stderr);
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const long kind = std::strtol(argv[1], &end, 10);
  if (errno != 0 || *end != '\0' || kind < 0 || kind > INT_MAX) return 2;
  // Whatever a library left open without close-on-exec stays out.
  close_range(zendry::remote::kWorkerShared + 1, ~0U, 0);
  const zendry::ReaderKind reader_kind = static_cast<zendry::ReaderKind>(kind);
  return zendry::remote::ServeDocument(zendry::remote::kWorkerSocket, zendry::remote::kWorkerShared,
                                       zendry::CreateReader(reader_kind), argv[2]);
}
