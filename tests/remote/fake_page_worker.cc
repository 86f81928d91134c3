// The page worker over the fake reader: argv as the real worker's.
#include <signal.h>

#include "sources/remote/reader_server.h"
#include "sources/remote/worker_process.h"
#include "tests/remote/fake_reader.h"

int main(int argc, char** argv) {
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(stop, SIG_IGN);
  if (argc != 3) return 2;
  return zendry::remote::ServeDocument(zendry::remote::kWorkerSocket, zendry::remote::kWorkerShared,
                                       zendry::test::MakeFakeReader(), argv[2]);
}
