/*
 * Runs a thread that sleeps in poll on an eventfd and, where the kernel offers one, a pidfd, then
 * checks the stop flag and tries a non-blocking waitpid. The callback runs only when that loop
 * breaks at a process end; a stop or a failed poll or read returns without it.
 */
#include "wait_process_end.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kPollMs = 1000;

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// thread_ is declared last, so the members that Run uses exist before it starts.
WaitProcessEnd::WaitProcessEnd(const ConsoleTarget& target, pid_t pid, Ended ended)
    : target_(target),
      pid_(pid),
      ended_(std::move(ended)),
      process_(OpenPidfd(pid)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { Run(); }) {}

WaitProcessEnd::~WaitProcessEnd() {
  Stop();
  Join();
}

void WaitProcessEnd::Stop() {
  stop_ = true;
  const uint64_t one = 1;
  if (wake_.valid() && ::write(wake_.get(), &one, sizeof one) != sizeof one) return;
}

void WaitProcessEnd::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WaitProcessEnd::Run() {
  for (;;) {
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {process_.get(), POLLIN, 0}};
    if (::poll(fds, process_.valid() ? 2 : 1, kPollMs) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      if (::read(wake_.get(), &count, sizeof count) < 0 && errno != EAGAIN) return;
    }
    // The flag, not the wake-up, tells: the console runs on.
    if (stop_) return;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no child left to reap, which counts as ended too.
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) break;
  }
  if (ended_) ended_(target_);
}
