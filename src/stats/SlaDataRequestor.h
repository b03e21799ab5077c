// SlaDataRequestor: the thread "SlaData" that gathers, per project-quota
// directory, the I/O figures the clients measure. Every interval it fetches
// the client list and the project-quota list from the master management
// server and sends GetSlaInfoMsg to every client; the clients' answers
// (GetSlaInfoRespMsgEx on the UDP server's thread) are summed per directory
// into the current map (updateSlaDataMap). At the start of each cycle the
// current sums are copied into the previous map, which the management API
// serves, so it always shows the last complete cycle.
//
// A directory is keyed by its path made a Path (runs of '/' collapsed, no
// trailing '/') with one '/' appended; the root is "/".
//
// The current map holds at most kMaxDirectories entries, the project quotas
// the management server admits and the root: figures for a further new
// directory are dropped (one WARN per cycle), so that clients naming ever
// new paths cannot grow the map without limit.
//
// Ownership: borrows whatever the dependencies reach; it outlives the
// thread.
//
// Threading: the cycles on "SlaData"; updateSlaDataMap on UDP threads;
// CopyPreviousMap on gRPC threads. map_mutex_ guards both maps and every
// SlaDataMon in them; it is never held across a message exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "net/messages/quota/ProjectQuotaData.h"
#include "stats/GetSlaInfoRespMsgEx.h"

class Node;

// One directory's accumulated figures; the flag is set once the directory
// was confirmed by the project-quota list or got figures this cycle.
struct SlaDataMon {
  SlaData data;
  bool cycle_flag = false;
};
using SlaDataMap = std::map<std::string, std::shared_ptr<SlaDataMon>>;

class SlaDataRequestor : public Thread, public SlaDataReceiver {
 public:
  // 5120 project quotas and the root.
  static constexpr size_t kMaxDirectories = 5121;

  struct Deps {
    // The master management node; null when none is known.
    std::function<std::shared_ptr<Node>()> ref_master;
    // The cluster's clients as the master lists them. Unset: the download
    // through NodesTk.
    std::function<LormErr(Node& master, std::vector<std::shared_ptr<Node>>& clients)> fetch_clients;
    // The project-quota directories (query type 1); false when the list
    // could not be had. Unset: the exchange with the master.
    std::function<bool(Node& master, std::list<ProjectQuotaData>& dirs)> list_quota_dirs;
    // One datagram to each client, nothing awaited (the agent's UDP
    // server).
    Required<std::function<void(const std::vector<std::shared_ptr<Node>>& clients, GetSlaInfoMsg& msg)>>
        send_to_clients;
    // The wait between cycles: true when the thread is to stop. Unset:
    // the thread's own wait, woken by TerminateSelf.
    std::function<bool(std::chrono::milliseconds)> wait;
  };

  SlaDataRequestor(uint32_t interval_sec, Deps deps);
  ~SlaDataRequestor() override;

  uint32_t interval_sec() const { return interval_sec_; }

  // The previous map as private copies of its records, keys ascending.
  std::map<std::string, SlaData> CopyPreviousMap();
  // The same of the current map, with the cycle flags (for tests).
  std::map<std::string, SlaDataMon> CopyCurrentMap();

  // Merges one client answer into the current map.
  void updateSlaDataMap(std::list<SlaData>& records) override;

  // The directory key of `path`.
  static std::string DirKey(const std::string& path);
  // "<first hex><third %.4X, at most 5 chars><second hex>", upper case.
  static std::string EntryIdText(const SlaData& data);

  // The steps of one cycle, in order.
  void getSlaInfoForNext();
  void prehandleSlaDataMap();
  void updateDirInfo(Node& master);
  void cleanupSlaDataMap();
  void getSlaDataInfo(const std::vector<std::shared_ptr<Node>>& clients);

 protected:
  void Run() override;

 private:
  void GetSlaDataLoop();
  // True when `key` may get a new entry; WARNs once per cycle when it may
  // not.
  bool RoomForNewUnlocked(const std::string& key) REQUIRES(map_mutex_);

  // Constant after construction.
  const uint32_t interval_sec_;
  const Deps deps_;

  Mutex map_mutex_;
  SlaDataMap current_ GUARDED_BY(map_mutex_);
  SlaDataMap previous_ GUARDED_BY(map_mutex_);
  bool full_warned_ GUARDED_BY(map_mutex_) = false;
};
