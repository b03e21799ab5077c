// ClientAccessPeer: what the access-rule works need of the agent and of the
// master management node: the privilege check, the cluster-map refresh, the
// lookup of a rule's directory, and the three rule exchanges with the master. The
// application implements it over its master lookup and request exchange;
// tests give a fake.
//
// Threading: called from worker threads of the API request queue, several at
// once; implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/messages/access/ClientAccess.h"
#include "net/messages/records/EntryInfo.h"

class ClientAccessPeer {
 public:
  virtual ~ClientAccessPeer() = default;

  // True when the agent process runs with an effective user or group id 0.
  virtual bool HasRootPrivileges() = 0;
  // Refreshes the agent's cluster map from the management node; the outcome
  // is not looked at.
  virtual void RefreshClusterMap() = 0;
  // True when a master management node is known now.
  virtual bool HasMasterMgr() = 0;
  // The entry that `path` (normalised, inside the file system) names, found
  // by the walk from the root metadata node: OK with `entry` filled, or the
  // lookup's code (`entry` then not to be used).
  [[nodiscard]] virtual LormErr LookupEntry(const std::string& path, EntryInfo& entry) = 0;

  // The exchanges with the master: the answer's result code, or nullopt when
  // the request could not be sent or no answer came.
  virtual std::optional<int32_t> AddClientAccess(const std::string& path, const std::string& ip, const std::string& id,
                                                 const std::string& mode_text) = 0;
  virtual std::optional<int32_t> DeleteClientAccess(const std::string& path, const std::string& ip,
                                                    const std::string& id) = 0;
  // The master's rule map for `path`, or nullopt on a failed exchange.
  virtual std::optional<ClientAccessMap> ListClientAccess(const std::string& path) = 0;
};
