// SimAccessRules: the stand-in management node's table of client-access
// rules and the handlers that make a ClusterSim's management role answer the
// agent's rule requests from it: adding a rule (by address text or client
// id, with a mode text), deleting one, and listing the rules of a path.
//
// Semantics of the stand-in (the real management node's are its own): an add
// replaces a rule that differs only in its mode; a delete removes the rules
// its text names, answering NoDataAvailable (28) when none was there; a list
// answers the rules of exactly the path asked for, or every path for an
// empty one; a text that is neither a valid address nor a valid id, or both
// or neither given, answers InvalidArgument (20).
//
// Threading: every member may be called from any thread; one mutex guards
// the table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "net/messages/access/ClientAccess.h"

namespace sim {

class SimAccessRules {
 public:
  // The answers' result codes.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kInvalidArgument = 20;
  static constexpr int32_t kNoDataAvailable = 28;

  int32_t Add(const std::string& path, const std::string& ip, const std::string& id, const std::string& mode);
  int32_t Delete(const std::string& path, const std::string& ip, const std::string& id);
  ClientAccessMap List(const std::string& path) const;

  // Adds the rule of a seed text "KIND:MODE:PATH:TEXT" (KIND ip or id, MODE
  // rw, ro or denied; the text may hold further colons). False when the
  // text has another form or the add fails.
  bool Seed(const std::string& seed);

  // Registers the three handlers on `cluster`; this object must outlive it.
  void Install(ClusterSim& cluster);

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  ClientAccessMap table_;
};

}  // namespace sim
