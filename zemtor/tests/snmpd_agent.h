// A real SNMP agent for tests: Debian's snmpd, started as a child process on 127.0.0.1 at a free
// port with its own configuration in a temporary folder. The objects under 1.3.6.1.4.1.47.2 are
// served from one file each ("type\nvalue\n") by a pass script, so tests set them at will and
// snmpset writes them back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zemtor::test {

class SnmpdAgent {
 public:
  static constexpr const char* kCommunity = "unit-rw";

  SnmpdAgent();
  ~SnmpdAgent();
  SnmpdAgent(const SnmpdAgent&) = delete;
  SnmpdAgent& operator=(const SnmpdAgent&) = delete;

  bool Running() const { return pid_ > 0; }
  // Why the agent is not running.
  const std::string& Error() const { return error_; }
  uint16_t Port() const { return port_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Serves oid (dotted, without the leading dot) as type ("integer", "gauge", "string", ...).
  void Put(const std::string& oid, const std::string& type, const std::string& value);
  void Remove(const std::string& oid);
  // While read-only, every Set is answered with an error status.
  void SetReadOnly(bool read_only);
  // The unit's usual objects: identification texts and readings within their limits.
  void PutUnitDefaults();

  // What snmpget reads for oid (value only), or "" when it fails.
  std::string Get(const std::string& oid) const;

 private:
  bool WaitReady();

  std::filesystem::path folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace zemtor::test
