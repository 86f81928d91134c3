/*
 * Decodes JBIG2 by saving the streams to temporary files, running the jbig2dec program on them
 * through the shell and reading its PBM output back.
 */
#include "tests/support/jbig2dec_oracle.h"

#include <sys/stat.h>

#include <cstdlib>

#include "app/codec/pnm_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {

bool HaveJbig2dec() {
  struct stat st;
  return std::string(ZENDRY_JBIG2DEC).find("NOTFOUND") == std::string::npos &&
         stat(ZENDRY_JBIG2DEC, &st) == 0;
}

Ref<PageImage> DecodeWithJbig2dec(const std::vector<std::string>& streams, bool embedded) {
  ScopedTempDir dir;
  std::string command = std::string(ZENDRY_JBIG2DEC) + (embedded ? " -q -e" : " -q") +
                        " -t pbm -o '" + dir.Path() + "out.pbm'";
  for (size_t i = 0; i < streams.size(); ++i) {
    // Two streams become 0.jb2 and 1.jb2, named on the command line in that order.
    const std::string path = dir.Path() + std::to_string(i) + ".jb2";
    WriteFile(path, streams[i]);
    command += " '" + path + "'";
  }
  command += " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::string error;
  // The picture is read before `dir` goes out of scope and its folder with it.
  return ReadPnm(dir.Path() + "out.pbm", &error);
}

}  // namespace zendry::test
