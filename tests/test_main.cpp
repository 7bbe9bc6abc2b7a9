// Test entry point.
#include <gtest/gtest.h>

#include "private_home.hpp"

int main(int argc, char** argv) {
  const PrivateHome home;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
