// SimClusterFile: a cluster description as a text file, for the stand-in
// process, and the watcher that applies the file to a SimClusterState again
// whenever it changes while the stand-in runs.
//
// One entry per line; "#" starts a comment; fields are separated by blanks:
//   node <mgr|mds|oss|client> <id> <name> [<port>|mgr|mds|oss|own|-] [<address>] [rdma=<ipv4>]
//   nic <node id> <address> <tcp|rdma> <up|down> [listen|refuse|silent|unanswered]
//   version <node id> <version text>
//   osd <osd id> <node id> <reach> <consistency>
//   mds-state <node id> <reach> <consistency>
//   group <mds|oss|standby> <group id> <master> <second>
//   ec <group id> <data count> <parity count> <master osd> <osd,osd,...>
//   pool <id> <description> <osd,...|-> <mirror group,...|-> <ec group,...|->
//   osd-size <osd id> <total bytes> <free bytes> [<total inodes> <free inodes>]
//   mds-size <node id> <total bytes> <free bytes> [<total inodes> <free inodes>]
//   capacity <mds|oss> <node id|osd id> <class,class,...|->
//   over-inode-quota <project id>
//   refuse-osd-mappings
//   client-stats <mds|oss> <node id> <address> <cidr|-> <uuid|-> <counter,counter,...> [step=<n,n,...>]
//   client-stats-page <clients per page>
//   client-stats-form <keys|legacy>
//   bucket <id> <name> <endpoint> [<access key> <secret key> [<region>]]
//   bucket-down <bucket id> <endpoint,endpoint,...>
//   tiering <id> <path> <bucket id> <backup bucket id|-> <cold seconds> <timer|-> <policy|->
//           [state=<bucket state>] [health=<backup sync state>]
//   tiering-run <tiering id> <current|history> <status> <start> <end> <total>
//               [<success> <failed> <noent> <beused>]
//   tiering-level <tiering id> <local|s3> <file size> <cold seconds> <file count>
//   tiering-recover <tiering id> <full|increase> <status> <start> <end> <total> <error> <success>
//   link <id> <root dir> <import bucket id|-> <export bucket id|-> [state=<n>]
//        [subscribe=<server type>[:<prefix>]] [agent=<id>]
//   link-agent <agent node id>
//   link-run <link id> <current|import|export> <state> <start> <end|--> <total> [<success> <failed>]
//   mds-root <node id|group id> [mirrored]
//   entry <dir|file> <path> <owner> [mirrored] [tiering=<id>] [link=<id>] [project=<id>]
//         [pattern=<raid0|mirror|standby|ec>] [chunk=<bytes>] [pool=<id>] [count=<n>]
//         [osds=<osd,...>] [ec=<data>,<parity>,<block size>] [location=<code>]
//   entry-files <dir> <name prefix> <count> <owner> [<the entry line's options>]
//   quota-dir <path> <project id>
//   recycle-bin <id> <path> [threads=<n>] [expire=<days>] [used=<inodes>,<bytes>]
//   recycle-task <key> <recover|delete-file|delete-recycle|unknown> <bin id> <target path|->
//                [eid=<entry id>] [owner=<id>]
//   recycled <bin id> <key> <entry id> <path> <node id> [owner=<id>]
//   task <id> <bucketlink|tiering|projectquota> <preload|addquota|deletequota>
//        <wait|running|success|failed|abort> <load id> [path=<path>] [threads=<n>] [agent=<id>]
//        [progress=<total>,<success>,<failed>] [start=<seconds>] [end=<seconds>]
//   recycle-result <type> <op|-> <result>
//   recycled-result <node id|group id> <Linux error number>
// A port named by a role is the port the stand-in listens on as that role,
// so node records lead the agent to the stand-in itself; "own" gives the
// node a listener of its own (ClusterSim::ListenAsServer), which the
// namespace's hand-overs between servers need; "-" is no port. The address
// (IPv4 or IPv6 text) is the node's TCP NIC, 127.0.0.1 when none is given;
// "rdma=" adds an RDMA NIC with that IPv4 address ahead of it, which the
// agent's pools try first on the same port (the stand-in answers there when
// it also listens over RDMA, ClusterSim::ListenRdma).
// Nic lines give the node of an earlier node line its NICs, in order, in
// place of those addresses. A TCP address other than 127.0.0.1 (IPv4) is
// listened on at the node's port: answering ("listen", the default),
// refusing connections ("refuse"), accepting them and never answering
// ("silent") or never answering a connect ("unanswered": a full accept
// queue drops every SYN); a changed file switches the address over.
// A server-stats line gives what a metadata or storage server of an earlier
// node line (with a port of its own) answers the agent's statistics poll:
// its figures in answer order, the node id the answer names ("as", default
// its own) and its request samples, all of them or from one client network
// ("cidr-sample").
// A client node whose port is "own" answers the agent's SLA requests
// (GetSlaInfoMsg) on a UDP port of its own at its address, with the records
// of its sla lines (SimSlaClients); each sla line gives one directory's
// eight figures in the answer's order.
// With refuse-osd-mappings the master answers every OSD-mapping download
// with the control failure, so that the agent's OSD map stays as it was.
// A version line sets the version text of the node's records ("sim" when
// none), which the agent's version gates read.
// Reach states: 0 online, 1 pending, 2 down, 3 maintenance.
// A client-stats line adds one client with its counters to the client
// statistics of a metadata or storage server ("-" for an empty CIDR or
// uuid); a server's clients carry the same number of counters. With a step,
// every poll of the server after the first finds the client's counters that
// much further on (at most one step per counter), as a busy client's grow. The pages
// take the key-list form unless client-stats-form chooses the legacy one
// (IPv4 clients only, no CIDRs or uuids).
// The bucket, tiering and link lines seed the stand-in's tiering and link
// tables (SimTieringTable, SimLinkTable). A bucket endpoint written
// "http://host:port" or "https://host:port" sets the protocol; buckets are
// path-style. Ids are unique and non-zero, tiering ids below 8000 and
// tiering paths unique and absolute; a tiering or link names only buckets of
// earlier bucket lines; a tiering's state and health default to up (3) and
// clean (0). The tiering-run, tiering-level and tiering-recover lines give
// what the tiering table reports of a tiering's progress: a run record of
// the master (its current run, or one more past run; times in seconds since
// the epoch), one size level of the file counts that every metadata server
// answers, and the record of its backup recovery. A bucket-down line gives
// the endpoints the master reports down for a bucket of an earlier bucket
// line. A link's agent is its working agent; a link-agent line names the
// agent that links starting a job without one are assigned to (none: they
// stay unassigned). A link-run line
// gives a link of an earlier link line its current run record ("current")
// or one more past import or export run; its times are written with a "T"
// between date and time ("2026-01-02T03:04:05"), the success and failure
// counts are the run's data counts. Timers and policies are written as the tiering
// works take them ("01:00,13:30", "1048576:3600").
// An entry line adds one entry of the namespace (its parent directory listed
// too), owned by a metadata node or, with "mirrored", by a metadata mirror
// group. Its stripe pattern is RAID-0 of 512 KiB chunks in pool 1 over one
// target unless the pattern words say otherwise ("osds" is its fixed target
// list, "ec" its EC geometry); "location" is its data-location code.
// An entry-files line adds <count> regular files (1 to 500000) to the
// directory <dir>, named <name prefix> followed by their index in decimal
// (from 0), each owned and shaped as the options of an entry line say: a
// tree of many files at the cost of one line, and of one record in the
// description, which the stand-in's tables copy. A name an entry line
// already gives keeps that line's entry.
// The recycle lines seed the recycle table (SimRecycleTable): a bin (its
// expiration unset and its usage 0 unless given), a queued task under its key, and a recycled entry under its listing key,
// held and listed by metadata node <node id>, with its owner (default: that
// node). A recycle-result line answers every recycle request of that type
// and operation ("-": every one of the type) with that result and nothing
// else; a recycled-result line answers every page of recycled entries that
// reaches that listing target with that error number.
// A task line seeds the stand-in master's task table (SimTaskTable) with a
// background task under its id: the path of an add-quota or delete-quota
// task is that of its quota data, a preload's its own; the progress counts
// and the start and end times (seconds since the epoch) are 0 unless given.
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

// The UDP port client `id` answers on at `address`, 0 when none can be had.
using ClientPort = std::function<uint16_t(uint32_t id, const std::string& address)>;

// The description of `text`, or none with the first bad line in `error`. A
// server's port "own" needs `server_port`, a client's `client_port`.
std::optional<SimClusterDesc> ParseClusterDesc(const std::string& text, const RolePort& role_port,
                                               std::string* error, const ServerPort& server_port = {},
                                               const ClientPort& client_port = {});

class SimClusterFileWatcher {
 public:
  static constexpr std::chrono::milliseconds kPoll{100};

  // Applies the file at once (throws std::runtime_error when it cannot be
  // read or parsed), then again after every change; a later bad version is
  // reported on standard error and leaves the state as it was. An empty path
  // watches nothing. `on_poll` (may be empty) runs after each poll.
  SimClusterFileWatcher(std::string path, SimClusterState& state, RolePort role_port,
                        std::function<void()> on_poll = {}, ServerPort server_port = {},
                        ClientPort client_port = {});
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
  const ClientPort client_port_;

  // Used by the watcher thread only.
  std::string stamp_;

  std::mutex mutex_;
  std::condition_variable cond_;
  // Guarded by mutex_.
  bool stop_ = false;

  std::thread thread_;
};

}  // namespace sim
