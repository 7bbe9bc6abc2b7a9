#pragma once
// The whole text of the process-wide log file (under the test's private HOME).

#include <fstream>
#include <iterator>
#include <string>

#include "movra/utils/logger.hpp"

namespace movra::testing {

inline std::string log_text() {
  std::ifstream in(global_logger().file_path());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace movra::testing
