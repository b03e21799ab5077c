// SimClusterFile: a cluster description as a text file, for the stand-in
// process, and the watcher that applies the file to a SimClusterState again
// whenever it changes while the stand-in runs.
//
// One entry per line; "#" starts a comment; fields are separated by blanks:
//   node <mgr|mds|oss|client> <id> <name> [<port>|mgr|mds|oss|own|-] [<address>]
//   osd <osd id> <node id> <reach> <consistency>
//   mds-state <node id> <reach> <consistency>
//   group <mds|oss|standby> <group id> <master> <second>
//   ec <group id> <data count> <parity count> <master osd> <osd,osd,...>
//   pool <id> <description> <osd,...|-> <mirror group,...|-> <ec group,...|->
//   osd-size <osd id> <total bytes> <free bytes> [<total inodes> <free inodes>]
//   mds-size <node id> <total bytes> <free bytes> [<total inodes> <free inodes>]
//   capacity <mds|oss> <node id|osd id> <class,class,...|->
//   over-inode-quota <project id>
//   client-stats <mds|oss> <node id> <address> <cidr|-> <uuid|-> <counter,counter,...>
//   client-stats-page <clients per page>
//   client-stats-form <keys|legacy>
//   bucket <id> <name> <endpoint> [<access key> <secret key> [<region>]]
//   tiering <id> <path> <bucket id> <backup bucket id|-> <cold seconds> <timer|-> <policy|->
//   link <id> <root dir> <import bucket id|-> <export bucket id|->
//   mds-root <node id|group id> [mirrored]
//   entry <dir|file> <path> <owner> [mirrored] [tiering=<id>] [link=<id>] [project=<id>]
//         [pattern=<raid0|mirror|standby|ec>] [chunk=<bytes>] [pool=<id>] [count=<n>]
//         [osds=<osd,...>] [ec=<data>,<parity>,<block size>] [location=<code>]
//   quota-dir <path> <project id>
// A port named by a role is the port the stand-in listens on as that role,
// so node records lead the agent to the stand-in itself; "own" gives the
// node a listener of its own (ClusterSim::ListenAsServer), which the
// namespace's hand-overs between servers need; "-" is no port. The address
// (IPv4 or IPv6 text) is the node's one NIC, 127.0.0.1 when none is given.
// Reach states: 0 online, 1 pending, 2 down, 3 maintenance.
// A client-stats line adds one client with its counters to the client
// statistics of a metadata or storage server ("-" for an empty CIDR or
// uuid); a server's clients carry the same number of counters. The pages
// take the key-list form unless client-stats-form chooses the legacy one
// (IPv4 clients only, no CIDRs or uuids).
// The bucket, tiering and link lines seed the stand-in's tiering and link
// tables (SimTieringTable, SimLinkTable). A bucket endpoint written
// "http://host:port" or "https://host:port" sets the protocol; buckets are
// path-style. Ids are unique and non-zero, tiering ids below 8000 and
// tiering paths unique and absolute; a tiering or link names only buckets of
// earlier bucket lines. Timers and policies are written as the tiering
// works take them ("01:00,13:30", "1048576:3600").
// An entry line adds one entry of the namespace (its parent directory listed
// too), owned by a metadata node or, with "mirrored", by a metadata mirror
// group. Its stripe pattern is RAID-0 of 512 KiB chunks in pool 1 over one
// target unless the pattern words say otherwise ("osds" is its fixed target
// list, "ec" its EC geometry); "location" is its data-location code.
// An osd-size line gives the figures the storage role reports for that OSD
// (inodes 0 when left out), an mds-size line those a metadata server reports
// for itself; the master's capacity report of the target gives the same. A
// capacity line names the capacity classes (0 to 3; "-" for none) the
// master sorts a target into; a target without one sits in class 0.
//
// Threading: ParseClusterDesc is a plain function. The watcher's thread polls
// the file; Stop (and the destructor) ends it within one poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cluster-sim/SimClusterState.h"

namespace sim {

// The port of a role, 0 when it does not listen.
using RolePort = std::function<uint16_t(SimRole role)>;
// The port of a listener of its own for node `id` of `role`.
using ServerPort = std::function<uint16_t(SimRole role, uint32_t id)>;

// The description of `text`, or none with the first bad line in `error`. A
// node port "own" needs `server_port`.
std::optional<SimClusterDesc> ParseClusterDesc(const std::string& text, const RolePort& role_port,
                                               std::string* error, const ServerPort& server_port = {});

class SimClusterFileWatcher {
 public:
  static constexpr std::chrono::milliseconds kPoll{100};

  // Applies the file at once (throws std::runtime_error when it cannot be
  // read or parsed), then again after every change; a later bad version is
  // reported on standard error and leaves the state as it was. An empty path
  // watches nothing. `on_poll` (may be empty) runs after each poll.
  SimClusterFileWatcher(std::string path, SimClusterState& state, RolePort role_port,
                        std::function<void()> on_poll = {}, ServerPort server_port = {});
  ~SimClusterFileWatcher();
  SimClusterFileWatcher(const SimClusterFileWatcher&) = delete;
  SimClusterFileWatcher& operator=(const SimClusterFileWatcher&) = delete;

  void Stop();

 private:
  // The file's identity and change time, "" when it cannot be read.
  std::string Stamp() const;
  bool Apply(std::string* error);
  void Loop();

  // Constant after construction.
  const std::string path_;
  SimClusterState& state_;
  const RolePort role_port_;
  const std::function<void()> on_poll_;
  const ServerPort server_port_;

  // Used by the watcher thread only.
  std::string stamp_;

  std::mutex mutex_;
  std::condition_variable cond_;
  // Guarded by mutex_.
  bool stop_ = false;

  std::thread thread_;
};

}  // namespace sim
