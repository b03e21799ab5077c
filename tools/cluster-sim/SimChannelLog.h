// SimChannelLog: appends the channel set-up frames the stand-in received to
// a file, for tests that check what every new connection announced. One
// line per frame of a type in kSimOneWayTypes, in arrival order:
//   "<type> <role> <connection> <index>" and, for the peer information
//   (4011), " <node type> <node id>" as the payload carries them
// where <index> counts the frames of that connection from 0, requests
// included, so that a test can tell which frame came first. The
// authentication value (4007) is a secret and is not written.
//
// Threading: Flush from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace sim {

class ClusterSim;

class SimChannelLog {
 public:
  SimChannelLog(const ClusterSim& cluster, std::string path) : cluster_(cluster), path_(std::move(path)) {}
  // Appends the frames received since the last call.
  void Flush();

 private:
  const ClusterSim& cluster_;
  const std::string path_;
  size_t seen_ = 0;
  // Frames seen so far per connection.
  std::map<uint64_t, uint32_t> per_connection_;
};

}  // namespace sim
