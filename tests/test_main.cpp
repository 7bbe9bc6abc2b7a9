// Test entry point: every test binary runs with HOME (and so the log folder) in a private
// temporary folder, so that no test writes into the real home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "movra-test-XXXXXX").string();
  if (char* home = ::mkdtemp(tmpl.data())) {
    ::setenv("HOME", home, 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
