// SimSettingsTable: the cluster settings the stand-in's management role keeps
// for the agent's settings requests -- the metadata servers' audit setting
// ("log_audit"), the CIDR priority list ("cidr_priority") and the switch that
// pauses the tiering flush ("flush_work_pause") -- and the handlers that
// answer them, the metadata role's audit listing included.
//
// Management role, ConfigMsg (1088) for those three keys only (the other
// requests of the type stay with the handler installed before):
//   read (op 0)      the held value under number-map key 2; no key 2 when
//                    the value was never written
//   write (op 1)     "cidr_priority", "flush_work_pause": stores the value
//                    as it is.
//                    "log_audit": the value is "<events>:<audit file>"; the
//                    events (names joined by ",") join the held ones in
//                    their order, or -- with header feature flags 0x1|0x2 --
//                    leave them; the file replaces the held one. A value
//                    without ":" answers InvalidArgument (20)
//   any other op     InvalidArgument (20)
// Metadata role, ListLogAuditInfoMsg (2191): the events and file a test set
// for the server the request reached (SetServerAudit, by its port), or else
// the held audit setting.
// The result of 1088 can be scripted per operation.
//
// Threading: every member may be called from any thread; one mutex guards
// the state. Handlers run on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"

class ConfigMsg;

namespace sim {

class SimSettingsTable {
 public:
  // Feature flags of a ConfigMsg that removes from the audit setting.
  static constexpr uint16_t kRemovalFlags = 0x1 | 0x2;

  // The held value of `key`, none when never written.
  std::optional<std::string> Value(const std::string& key) const;
  // Sets the held value of `key` as a write would store it.
  void SetValue(const std::string& key, std::string value);
  // The audit events (joined by ",") and file the metadata server on
  // `port` answers, in place of the held setting.
  void SetServerAudit(uint16_t port, std::string events, std::string path);

  // Registers the handlers on `cluster`; this object must outlive it.
  // Installed after the cluster's general ConfigMsg handler, which keeps the
  // other keys.
  void Install(ClusterSim& cluster);

  SimResultScript& script() { return script_; }

 private:
  std::unique_ptr<NetMessage> Config(const SimRequest& req);
  std::unique_ptr<NetMessage> ListAudit(const SimRequest& req);
  // The result of a write of `msg`; REQUIRES mutex_.
  int32_t Write(const ConfigMsg& msg);

  SimResultScript script_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::string> values_;
  std::map<uint16_t, std::pair<std::string, std::string>> server_audit_;
};

}  // namespace sim
