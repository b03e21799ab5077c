// SimChannelLog: appends the channel set-up frames the stand-in received to
// a file, for tests that check what every new connection announced. One
// line per frame of a type in kSimOneWayTypes, in arrival order:
//   "<type> <role> <connection> <index>" and, for the peer information
//   (4011), " <node type> <node id>" as the payload carries them
// where <index> counts the frames of that connection from 0, requests
// included, so that a test can tell which frame came first. The
// authentication value (4007) is a secret and is not written.
//
// Threading: Write from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/SimRequest.h"

namespace sim {

class SimChannelLog {
 public:
  explicit SimChannelLog(std::string path) : path_(std::move(path)) {}
  // Appends the frames of `batch`, the requests received since the last
  // call (the process takes them once for all its logs).
  void Write(const std::vector<SimRequestPtr>& batch);

 private:
  const std::string path_;
  // Frames seen so far per connection.
  std::map<uint64_t, uint32_t> per_connection_;
};

}  // namespace sim
