#pragma once
// Counts the operator new calls of each thread (the test program's operator new is replaced),
// so a test can show that a real-time path allocates nothing.

#include <cstddef>

namespace movra::testing {

// Calls of operator new made so far on the calling thread.
std::size_t allocations_on_this_thread();

}  // namespace movra::testing
