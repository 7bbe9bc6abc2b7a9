// Entry point of the widget tests: a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "private_home.hpp"
#include "private_sync_port.hpp"

int main(int argc, char** argv) {
  const PrivateHome home;
  const PrivateSyncPort sync_port;
  // CTest hands the tests only the first variable of their ENVIRONMENT list (the list is
  // flattened into separate properties), so both are set here as well.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
