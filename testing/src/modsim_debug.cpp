// The debug channel's thread: one listener per module address on port 8000, the connections, and
// what the modules' APs do. It reaches the Simulator only through its locked methods, and never
// while it holds its own lock.
#include "testing/modsim_debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <list>
#include <vector>

namespace modsim {
namespace {

using Clock = std::chrono::steady_clock;

// How often the AP states and delayed listeners are looked at when nothing else wakes the thread.
constexpr int kTickMs = 20;
// A flooding module keeps this much queued for the socket.
constexpr size_t kFloodQueue = 64 * 1024;

}  // namespace

// The state that belongs to the server thread alone: listeners, connections and cached addresses
// need no lock, while everything reached through owner_'s channels needs owner_.mutex_. Each round
// of Run first lets Sync apply the requests and then polls and serves the sockets.
class DebugServer::Server {
  struct Connection {
    int module;
    kit::UniqueFd fd;
    // Text already taken from the channel's pending but not yet accepted by the socket.
    Bytes out;
    // The AP's state at the last look; a change from running to stopped closes the connection.
    bool was_running = false;
  };

 public:
  explicit Server(DebugServer& owner) : owner_(owner) {}

  void Run() {
    for (;;) {
      if (!Sync()) return;
      // Entry 0 is the eventfd, then come the listeners, then the connections. The loops below
      // rely on this order to find the owner of each entry.
      std::vector<pollfd> fds = {{owner_.wake_.get(), POLLIN, 0}};
      std::vector<int> listener_of;  // module of each listener entry
      for (auto& [module, fd] : listeners_) {
        fds.push_back({fd.get(), POLLIN, 0});
        listener_of.push_back(module);
      }
      const size_t first_connection = fds.size();
      // POLLOUT is asked for only while something is queued; an idle writable socket would
      // otherwise end every poll at once.
      for (Connection& c : connections_)
        fds.push_back({c.fd.get(), short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      if (::poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) return;
      // Reading resets the eventfd's counter, so several wake-ups collapse into one round and the
      // next poll can sleep again.
      if (fds[0].revents) {
        uint64_t count;
        (void)!::read(owner_.wake_.get(), &count, sizeof count);
      }
      for (size_t i = 1; i < first_connection; ++i)
        if (fds[i].revents & POLLIN) Accept(listener_of[i - 1], fds[i].fd);
      // Accept appends new connections at the end of the list, so the first ones still match the
      // poll entries built above; the new ones wait for the next round.
      auto c = connections_.begin();
      for (size_t i = first_connection; i < fds.size(); ++i) {
        bool keep = Service(*c, fds[i].revents);
        if (!keep) Closed(*c);
        c = keep ? std::next(c) : connections_.erase(c);
      }
    }
  }


  // Brings listeners, connections and queued text in line with the requests and the APs. False
  // when the server stops.
  bool Sync() {
    // All questions to the simulator come before owner_.mutex_ is taken, so the two locks are
    // never held together. UpdateModule serves as a locked read of one flag, which spares a copy
    // of the whole module.
    const int count = owner_.sim_.ModuleCount();
    std::map<int, bool> running;
    for (const Connection& c : connections_)
      if (!running.count(c.module))
        owner_.sim_.UpdateModule(c.module,
                                 [&](Module& m) { running[c.module] = m.config.settings.ap_running; });
    std::vector<std::pair<int, uint32_t>> open;
    // Addresses are cached by index, so only modules added since the last round are asked for
    // theirs.
    for (int i = int(addresses_.size()); i < count; ++i)
      addresses_.push_back(owner_.sim_.GetModule(i).config.address);

    std::lock_guard lock(owner_.mutex_);
    if (owner_.stopping_) return false;
    const auto now = Clock::now();
    for (int i = 0; i < count; ++i) {
      Channel& ch = owner_.channels_[i];
      const bool listen = !ch.refuse && now >= ch.listen_at;
      if (listen && !listeners_.count(i)) {
        // A failed Listen leaves no entry, so the next round tries again, at most about a tick
        // later.
        if (kit::UniqueFd fd = Listen(addresses_[size_t(i)]); fd.valid()) listeners_[i] = std::move(fd);
      } else if (!listen) {
        // Erasing the descriptor closes the listener; connections already accepted stay open.
        listeners_.erase(i);
      }
    }
    for (auto c = connections_.begin(); c != connections_.end();) {
      Channel& ch = owner_.channels_[c->module];
      const bool now_running = running[c->module];
      if (ch.close || (c->was_running && !now_running)) {
        // What the PC sent before the close still counts.
        uint8_t buf[4096];
        // Counts directly in the log because the lock is already held; Count would take it again.
        // The loop ends when nothing is left, at the end of the stream or on an error.
        for (ssize_t n; (n = ::recv(c->fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
          ch.log.bytes_received += uint64_t(n);
        --ch.log.open;
        c = connections_.erase(c);
        continue;
      }
      c->was_running = now_running;
      // Text waits in pending while the AP is stopped. With several connections to one module, the
      // first in the list takes all of it.
      if (now_running) {
        c->out.insert(c->out.end(), ch.pending.begin(), ch.pending.end());
        ch.pending.clear();
        // Whole lines are added until the limit is reached, so the queue can exceed it by less
        // than one line.
        while (ch.flood && c->out.size() < kFloodQueue)
          c->out.insert(c->out.end(), kFloodLine, kFloodLine + sizeof kFloodLine - 1);
      }
      ++c;
    }
    // A close request works once. It is cleared only after the loop so that each connection of the
    // module has seen it, and also where there was none, or the next connection would be closed.
    for (auto& [module, ch] : owner_.channels_) ch.close = false;
    // The new count tells a waiting Apply that its change has been carried out.
    ++owner_.syncs_;
    owner_.changed_.notify_all();
    return true;
  }

 private:
  static kit::UniqueFd Listen(uint32_t address) {
    kit::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kDebugPort);
    at.sin_addr.s_addr = address;
    // The address goes in as it is, so it must already be in network byte order.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd.get(), 16) != 0)
      return {};
    return fd;
  }

  void Accept(int module, int listener) {
    // Takes all waiting connections; the listener is non-blocking, so accept4 fails once the
    // backlog is empty.
    for (;;) {
      kit::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) return;
      bool running = false;
      // Read before owner_.mutex_ is taken, in keeping with the lock rule in Sync. A connection
      // accepted while the AP is stopped starts with false and so stays open until the AP has run
      // and stopped.
      owner_.sim_.UpdateModule(module, [&](Module& m) { running = m.config.settings.ap_running; });
      {
        std::lock_guard lock(owner_.mutex_);
        DebugLog& log = owner_.channels_[module].log;
        ++log.connections;
        ++log.open;
        owner_.changed_.notify_all();
      }
      connections_.push_back({module, std::move(fd), {}, running});
    }
  }

  // Reads (and counts) what the PC sends and writes what is queued. False: the connection is over.
  bool Service(Connection& c, short events) {
    // Input is handled ahead of a hang-up so that data sent just before it is still read. One
    // round reads at most 4096 bytes; the rest keeps POLLIN set for the next.
    if (events & POLLIN) {
      uint8_t buf[4096];
      ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      if (n > 0) Count(c.module, uint64_t(n), 0);
    } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
      return false;
    }
    if (!c.out.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test program. A partial send leaves the remainder in out.
      ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) {
        c.out.erase(c.out.begin(), c.out.begin() + n);
        Count(c.module, 0, uint64_t(n));
      }
    }
    return true;
  }

  void Count(int module, uint64_t received, uint64_t sent) {
    std::lock_guard lock(owner_.mutex_);
    DebugLog& log = owner_.channels_[module].log;
    log.bytes_received += received;
    log.bytes_sent += sent;
  }

  // Has to run before the connection is erased, since it still reads its module.
  void Closed(const Connection& c) {
    std::lock_guard lock(owner_.mutex_);
    --owner_.channels_[c.module].log.open;
    owner_.changed_.notify_all();
  }

  DebugServer& owner_;
  std::vector<uint32_t> addresses_;           // by module index
  std::map<int, kit::UniqueFd> listeners_;    // by module index
  std::list<Connection> connections_;
};

DebugServer::DebugServer(Simulator& sim, int netns_fd) : sim_(sim) {
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) {
    error_ = std::string("eventfd: ") + std::strerror(errno);
    return;
  }
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  thread_ = std::thread(&DebugServer::Serve, this, netns_fd, &started);
  error_ = result.get();
  if (!error_.empty()) thread_.join();
}

DebugServer::~DebugServer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
}

void DebugServer::Serve(int netns_fd, std::promise<std::string>* started) {
  // setns moves only the calling thread, so it must happen here, before this thread creates its
  // sockets.
  if (netns_fd >= 0 && ::setns(netns_fd, CLONE_NEWNET) != 0) {
    started->set_value(std::string("setns: ") + std::strerror(errno));
    return;
  }
  // The modules there already listen before the constructor returns.
  Server server(*this);
  server.Sync();
  started->set_value({});
  server.Run();
  // A failed poll also ends the thread: no caller of Apply may wait for it any more.
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void DebugServer::Wake() {
  uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) != sizeof one) std::abort();
}

// Only queues the text and returns; it leaves once the module has a connection and its AP runs.
void DebugServer::Send(int module, const Bytes& text) {
  {
    std::lock_guard lock(mutex_);
    Bytes& pending = channels_[module].pending;
    pending.insert(pending.end(), text.begin(), text.end());
  }
  Wake();
}

// Returns when the change has taken effect or the server has stopped. It must not be called from a
// change passed to UpdateModule: Sync needs the simulator's lock, and both threads would wait
// forever.
void DebugServer::Apply(const std::function<void(Channel&)>& change, int module) {
  std::unique_lock lock(mutex_);
  change(channels_[module]);
  // The server thread reads the change in its next Sync, which holds the lock from reading it
  // until the listeners and connections agree with it.
  const uint64_t seen = syncs_;
  lock.unlock();
  Wake();
  lock.lock();
  changed_.wait(lock, [&] { return syncs_ != seen || stopping_; });
}

void DebugServer::Close(int module) {
  // Only the connections are closed; the listener stays, so the PC can connect again at once.
  Apply([](Channel& ch) { ch.close = true; }, module);
}

void DebugServer::Refuse(int module, bool refuse) {
  Apply([refuse](Channel& ch) { ch.refuse = refuse; }, module);
}

void DebugServer::ListenAfter(int module, std::chrono::milliseconds delay) {
  const auto at = Clock::now() + delay;
  // An open listener is closed now and comes back in the first Sync after the delay.
  Apply([at](Channel& ch) { ch.listen_at = at; }, module);
}

void DebugServer::Flood(int module, bool on) {
  {
    std::lock_guard lock(mutex_);
    // Switching it off only stops the refilling; what is already queued for a connection still
    // goes out.
    channels_[module].flood = on;
  }
  Wake();
}

DebugLog DebugServer::Log(int module) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(module);
  return it == channels_.end() ? DebugLog{} : it->second.log;
}

size_t DebugServer::Pending(int module) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(module);
  return it == channels_.end() ? 0 : it->second.pending.size();
}

bool DebugServer::WaitForConnections(int module, int n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Counts connections accepted since the start, including those closed since.
  return changed_.wait_for(lock, deadline, [&] {
    auto it = channels_.find(module);
    return it != channels_.end() && it->second.log.connections >= n;
  });
}

bool DebugServer::WaitSent(int module, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Satisfied once pending has moved to a connection's own queue, from which the socket may still
  // have to take it. A module without a channel has nothing pending and succeeds at once.
  return changed_.wait_for(lock, deadline, [&] {
    auto it = channels_.find(module);
    return it == channels_.end() || it->second.pending.empty();
  });
}

}  // namespace modsim
