// ZModem over socat pty pairs (ptys do not pace, so this measures the protocol code): a 16 MB
// random file from sz to rz, from our send to rz, and from sz to our receive, five runs each in
// turn. Our calls run on a COM port with a progress callback that does what the terminal's does:
// look up its transfer, work out the percent and hand a record to another thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_fixture.h"
#include "pty_pair.h"
#include "serline/serline.h"

namespace {

using Clock = std::chrono::steady_clock;
using serline::test::Peer;

constexpr size_t kBytes = 16u << 20;
constexpr int kPort = 5;
constexpr int kRuns = 5;

// The progress path: a queue drained by a thread that stands in for the window.
struct ProgressQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> percents;
  bool done = false;
  long shown = 0;
};
ProgressQueue queue;

int Progress(int done, int, int, int total) {
  int percent = total > 0 ? static_cast<int>(static_cast<double>(done) / total * 100) : 0;
  std::lock_guard lock(queue.mutex);
  queue.percents.push_back(std::clamp(percent, 0, 100));
  queue.wake.notify_one();
  return 0;
}

void Window() {
  std::unique_lock lock(queue.mutex);
  while (!queue.done) {
    queue.wake.wait(lock, [] { return queue.done || !queue.percents.empty(); });
    queue.shown += static_cast<long>(queue.percents.size());
    queue.percents.clear();
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  serline::testing::ConfigHome home;
  std::string ours = serline::test::MakeTempDir(), theirs = serline::test::MakeTempDir();
  serline::test::WriteFile(ours + "/data", serline::test::TestBytes(kBytes, 11));
  serline::test::WriteFile(theirs + "/data", serline::test::TestBytes(kBytes, 11));
  std::thread window(Window);
  char name[SERLINE_NAME_SIZE];
  char* names[1] = {name};
  std::vector<double> lrzsz, send, receive;
  for (int run = 0; run < kRuns; ++run) {
    for (int kind = 0; kind < 3; ++kind) {
      std::string in = serline::test::MakeTempDir();
      serline::testing::PtyPair pty(home, kPort);
      auto t0 = Clock::now();
      bool ok;
      if (kind == 0) {
        Peer receiver("rz -y", pty.peer_link(), in);
        Peer sender("sz data", pty.port_link(), theirs);
        ok = sender.Wait(120) == 0 && receiver.Wait(120) == 0;
      } else {
        serline_open(kPort);
        serline_set_line(kPort, 19, SERLINE_DATA_8);
        if (kind == 1) {
          Peer receiver("rz -y", pty.peer_link(), in);
          ok = serline_send_file_zmodem(kPort, (ours + "/data").c_str(), Progress, 27) == 0 &&
               receiver.Wait(120) == 0;
        } else {
          Peer sender("sz data", pty.peer_link(), theirs);
          ok = serline_receive_file_zmodem(kPort, in.c_str(), names, 1, Progress, 27) == 0 &&
               sender.Wait(120) == 0;
        }
        serline_close(kPort);
      }
      double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      ok = ok && serline::test::ReadFile(in + "/data") == serline::test::TestBytes(kBytes, 11);
      serline::test::RemoveTree(in);
      if (!ok) {
        std::fprintf(stderr, "run %d, transfer %d failed\n", run, kind);
        return 1;
      }
      double rate = kBytes / seconds / 1e6;
      (kind == 0 ? lrzsz : kind == 1 ? send : receive).push_back(rate);
    }
  }
  {
    std::lock_guard lock(queue.mutex);
    queue.done = true;
    queue.wake.notify_one();
  }
  window.join();
  double base = Median(lrzsz);
  std::printf("ZModem, 16 MB over socat ptys, median of %d runs\n", kRuns);
  std::printf("  sz -> rz            %7.2f MB/s\n", base);
  std::printf("  ours (send) -> rz   %7.2f MB/s  %.2f of sz -> rz\n", Median(send), Median(send) / base);
  std::printf("  sz -> ours (receive)%7.2f MB/s  %.2f of sz -> rz\n", Median(receive), Median(receive) / base);
  std::printf("  progress records handed to the window thread: %ld\n", queue.shown);
  serline::test::RemoveTree(ours);
  serline::test::RemoveTree(theirs);
  return 0;
}
