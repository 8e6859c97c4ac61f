// The record indexes of the modules whose debug console is open, at most 10. The console waiters
// change it from their own threads while the UI thread reads it, so each change is one step under
// a lock: a reader sees the list before or after it, never a mix.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

class OpenConsoleList {
 public:
  static constexpr int kMaxConsoles = 10;

  bool Contains(int record) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(entries_, record) != entries_.end();
  }
  bool Any() const {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
  }
  std::vector<int> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // False when the list is full or holds the record already.
  bool Add(int record) {
    std::lock_guard lock(mutex_);
    if (static_cast<int>(entries_.size()) >= kMaxConsoles ||
        std::ranges::find(entries_, record) != entries_.end())
      return false;
    entries_.push_back(record);
    return true;
  }
  void Remove(int record) {
    std::lock_guard lock(mutex_);
    std::erase(entries_, record);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> entries_;  // in the order the consoles were opened
};
