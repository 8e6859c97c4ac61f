#include "resource_failures.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_fail_allocations = false;

}  // namespace

// The plain forms that the program uses, each with the delete that frees what it gave; the array
// and aligned forms stay the sanitizer's, in pairs of their own.
void* operator new(std::size_t size) {
  if (!t_fail_allocations) {
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return t_fail_allocations ? nullptr : std::malloc(size != 0 ? size : 1);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace serline::testing {

FailAllocations::FailAllocations() { t_fail_allocations = true; }
FailAllocations::~FailAllocations() { t_fail_allocations = false; }

}  // namespace serline::testing
