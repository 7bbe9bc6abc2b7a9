// Test entry point.
#include <gtest/gtest.h>

#include "private_home.hpp"
#include "private_sync_port.hpp"

// Runs all tests while both private objects, built first, live until main returns.
int main(int argc, char** argv) {
  const PrivateHome home;
  const PrivateSyncPort sync_port;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
