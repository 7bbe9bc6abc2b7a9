#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

// Every replaceable non-aligned form is replaced, so that whatever a library allocates with
// one form it frees with its matching partner (the sanitizers check the pairing).

namespace {

thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

void* counted_malloc(std::size_t size) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

void counted_free(void* p) noexcept {
  if (p != nullptr) ++frees;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}

void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}

namespace movra::testing {

std::size_t allocations_on_this_thread() {
  return allocations;
}

std::size_t frees_on_this_thread() {
  return frees;
}

}  // namespace movra::testing
