#pragma once
// Every test binary runs with HOME (and so the log folder) and XDG_CONFIG_HOME (the settings
// files) in a private temporary folder, so that no test writes into the real home; the folder
// goes when the binary ends.
#include <cstdlib>

#include "temp_folder.hpp"

class PrivateHome {
 public:
  PrivateHome() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
  }

 private:
  TempFolder home_{"movra-test"};
};
