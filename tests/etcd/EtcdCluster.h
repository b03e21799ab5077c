// EtcdCluster: one or more members of Debian's etcd-server (/usr/bin/etcd)
// on ephemeral loopback ports with temporary data folders, for the tests of
// the etcd client. The destructor ends every member's process group.
//
// Threading: one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

class EtcdCluster {
 public:
  // Starts `members` members and waits (bounded) until every one answers
  // and names a leader; Ready() tells whether that happened. A member that
  // ends meanwhile (its port taken) starts the cluster again on new ports,
  // a few times.
  explicit EtcdCluster(int members);
  ~EtcdCluster();
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  bool Ready() const { return ready_; }
  // "127.0.0.1:<port>" per member.
  const std::vector<std::string>& Endpoints() const { return endpoints_; }
  // "http://127.0.0.1:<port>" per member, as the members advertise them.
  std::vector<std::string> Uris() const;
  // The member id of the member at `index`, and the current leader's id.
  uint64_t MemberId(size_t index) const;
  uint64_t LeaderId() const;
  // Index of the current leader; -1 when none answers.
  int LeaderIndex() const;

  // Runs etcdctl (v3 API) against every endpoint; true on exit code 0.
  // With `out`, its standard output lands there.
  bool Etcdctl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // Moves the leadership to the member at `index` and waits until every
  // member sees it.
  bool MoveLeader(size_t index) const;
  // Adds user root with `password`, grants it the root role, enables auth.
  bool EnableAuth(const std::string& password) const;

 private:
  // One attempt: members on new ports, waited for until `deadline` or
  // until one of them ends; sets ready_.
  void StartMembers(int members, int attempt, std::chrono::system_clock::time_point deadline);

  TempDir dir_;
  std::vector<std::string> endpoints_;
  std::vector<pid_t> pids_;
  bool ready_ = false;
};
