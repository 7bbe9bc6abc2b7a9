#pragma once
// Counts the operator new and delete calls of each thread (the test program's operators are
// replaced), so a test can show that a real-time path allocates and frees nothing.

#include <cstddef>

namespace movra::testing {

// Calls of operator new made so far on the calling thread.
std::size_t allocations_on_this_thread();
// Calls of operator delete with a pointer made so far on the calling thread.
std::size_t frees_on_this_thread();

}  // namespace movra::testing
