#include "thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_failures{0};
std::atomic<pthread_t> g_asker{};

}  // namespace

void FailNextThreadStarts(int count) {
  g_asker = pthread_self();
  g_failures = count;
}

// Takes the place of the C library's (and the sanitizer's, which it then calls) for the whole
// program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (pthread_equal(g_asker.load(), pthread_self())) {
    for (int n = g_failures.load(); n > 0;)
      if (g_failures.compare_exchange_weak(n, n - 1)) return EAGAIN;
  }
  return next(thread, attr, start, arg);
}
