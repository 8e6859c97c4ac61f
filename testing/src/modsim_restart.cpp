// What a module does when it saves and restarts: a factory default asked for since the last save
// takes effect, and a new static address of its first interface becomes the one it answers on.
// A module whose changes wait for the save drops them when the session ends without one.
#include "testing/modsim.h"

namespace modsim {

namespace {
constexpr uint16_t kFirstInterface = 255;
constexpr uint8_t kStaticAddress = 0;

// The settings go back to earlier ones; the counters tell what the module was asked, and stay.
void Restore(Settings& s, const Settings& earlier) {
  Settings restored = earlier;
  restored.saves = s.saves;
  restored.restarts = s.restarts;
  restored.factory_defaults = s.factory_defaults;
  s = std::move(restored);
}

}  // namespace

uint16_t InterfaceIndex(const std::map<uint16_t, Interface>& interfaces, uint16_t index) {
  if (index == kFirstInterface && !interfaces.empty()) return interfaces.begin()->first;
  return index;
}

void Simulator::AfterSave(int index) {
  Module& module = modules_[size_t(index)];
  Settings& s = module.config.settings;
  if (s.factory_defaults > module.factory_defaults_done && module.first_settings) {
    Restore(s, *module.first_settings);
    module.factory_defaults_done = s.factory_defaults;
  }
  module.silent_until = std::chrono::steady_clock::now() + module.behaviour.restart_time;
  if (s.interfaces.empty()) return;
  const Interface& first = s.interfaces.begin()->second;
  const uint32_t old = module.config.address;
  if (first.address_mode != kStaticAddress || first.ip == 0 || first.ip == old) return;
  auto taken = by_address_.find(first.ip);
  if (taken != by_address_.end() && taken->second != index) return;  // another module's
  by_address_.erase(old);
  module.config.address = first.ip;
  if (module.config.reported_address == old) module.config.reported_address.reset();
  by_address_[first.ip] = index;
}

void Simulator::EndSession(const Session& session) {
  std::lock_guard lock(mutex_);
  if (!session.before_sets || session.module < 0) return;
  Restore(modules_[size_t(session.module)].config.settings, *session.before_sets);
}

}  // namespace modsim
