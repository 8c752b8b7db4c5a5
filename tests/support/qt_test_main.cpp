// GoogleTest entry for tests that drive widgets: a headless QApplication
// and a private runtime directory, then every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/cwinapp.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string runtime = "/tmp/quorvel-test-XXXXXX";
  if (mkdtemp(runtime.data())) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QApplication app(argc, argv);
  // The console's application object names its message boxes after the executable.
  AfxGetApp()->m_appName = "QuorvelTest";
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  rmdir(runtime.c_str());
  return status;
}
