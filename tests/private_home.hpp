#pragma once
// Every test binary runs with HOME (and so the log folder) and XDG_CONFIG_HOME (the settings
// files) in a private temporary folder, so that no test writes into the real home; the folder
// goes when the binary ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class PrivateHome {
 public:
  PrivateHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movra-test-XXXXXX").string();
    if (char* home = ::mkdtemp(tmpl.data())) {
      dir_ = home;
      ::setenv("HOME", home, 1);
      ::setenv("XDG_CONFIG_HOME", (dir_ / ".config").c_str(), 1);
    }
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  ~PrivateHome() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};
