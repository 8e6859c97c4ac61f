// What every benchmark starts with: the process in a private network namespace, the test network
// and the module simulator serving in it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/modsim.h"
#include "testing/netns.h"
#include "testing/testnet.h"

class BenchNetwork {
 public:
  // Call at the start of main, before any thread starts. On failure ok() is false and the reason
  // has been written to standard error.
  BenchNetwork() {
    std::string why;
    if (!testnet::EnterPrivateNamespace(&why)) {
      std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
      return;
    }
    net_.emplace();
    if (!net_->ok()) {
      std::fprintf(stderr, "test network: %s\n", net_->error().c_str());
      return;
    }
    sim_.emplace(net_->NamespaceFd(testnet::Side::kSim));
    if (!sim_->ok()) std::fprintf(stderr, "simulator: %s\n", sim_->error().c_str());
  }
  ~BenchNetwork() { sim_.reset(); }  // the simulator's sockets go before the network

  bool ok() const { return sim_ && sim_->ok(); }
  testnet::TestNetwork& net() { return *net_; }
  modsim::Simulator& sim() { return *sim_; }

 private:
  std::optional<testnet::TestNetwork> net_;
  std::optional<modsim::Simulator> sim_;
};

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
