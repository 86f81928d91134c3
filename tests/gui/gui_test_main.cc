// The GUI tests run on Qt's offscreen platform unless told otherwise, so
// that neither listing nor running them needs a display. Without a runtime
// folder Qt makes one in the temporary directory and leaves it there: the
// process's own temporary folder stands in, removed when the process ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <string>

#include "tests/support/process_temp_dir.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const std::string runtime = zendry::test::ProcessTempDir() + "runtime";
    if (mkdir(runtime.c_str(), 0700) == 0) qputenv("XDG_RUNTIME_DIR", runtime.c_str());
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
