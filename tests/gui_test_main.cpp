// Entry point of the widget tests: a QApplication on the offscreen platform, with HOME in a
// private temporary folder so that no test writes into the real home.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "movra-test-XXXXXX").string();
  if (char* home = ::mkdtemp(tmpl.data())) {
    ::setenv("HOME", home, 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
