// PlainWalkReplay: the walk's own traffic sent again on plain blocking
// sockets, the like-for-like ceiling of a walk that has its setters busy
// beside it. The frames are those the agent's walk sent, as the stand-in
// recorded them: the walker's requests (owner lookups, directory stamps and
// both listings) go one after another on one connection per server port,
// the file stamps on eight setter connections; the stamps that arrived
// after a files listing are handed to the setters once that listing is
// answered, as the walker hands a listed page over. So the stand-in answers
// the same requests with the same delays on as many connection threads at
// once, and the client adds no agent code: no decoding, no pool, no queue
// of the agent's.
//
// Ownership: the records given to the constructor must outlive the replay.
//
// Threading: Run() on one thread; it starts and joins the setters.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cluster-sim/SimRequest.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/NetMessageHeader.h"
#include "support/BlockingIo.h"

namespace quotabench {

class PlainWalkReplay {
 public:
  // `requests` in the order they arrived; `setters` connections for the
  // file stamps.
  PlainWalkReplay(const std::vector<sim::SimRequestPtr>& requests, int setters) : setters_(setters) {
    // The stamps that arrived after a files listing go out once it is
    // answered; stamps before the first listing have none and are left out.
    size_t listing = SIZE_MAX;
    for (const sim::SimRequestPtr& req : requests) {
      if (IsFileStamp(*req)) {
        if (listing != SIZE_MAX) walker_[listing].then.push_back(req.get());
        continue;
      }
      if (!IsWalkerStep(*req)) continue;
      if (IsFilesListing(*req)) listing = walker_.size();
      walker_.push_back({req.get(), {}});
    }
  }

  // Sends it all; the seconds it took, or a negative value when an exchange
  // failed.
  double Run() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < setters_; ++i) threads.emplace_back([this] { SetterLoop(); });
    bool ok = true;
    {
      Conns conns;
      for (const Step& step : walker_) {
        if (!Exchange(conns, *step.req)) {
          ok = false;
          break;
        }
        if (!step.then.empty()) {
          std::lock_guard lock(mutex_);
          stamps_.insert(stamps_.end(), step.then.begin(), step.then.end());
          ready_.notify_all();
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      walker_done_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (!ok || failed_) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  static constexpr int kWaitMs = 5000;

  struct Step {
    const sim::SimRequest* req = nullptr;
    // The file stamps handed to the setters once this step is answered.
    std::vector<const sim::SimRequest*> then;
  };

  // One connection per stand-in port, made on first use.
  struct Conns {
    std::map<uint16_t, int> fds;
    ~Conns() {
      for (auto& [port, fd] : fds)
        if (fd >= 0) close(fd);
    }
    int For(uint16_t port) {
      auto [it, fresh] = fds.try_emplace(port, -1);
      if (fresh) it->second = benchsupport::ConnectLoopback(port);
      return it->second;
    }
  };

  static bool IsFileStamp(const sim::SimRequest& req) {
    const auto* stamp = req.As<SetProjectIDMsg>();
    return stamp && stamp->entry_type != static_cast<uint8_t>(EntryInfo::kTypeDirectory);
  }
  static bool IsFilesListing(const sim::SimRequest& req) {
    const auto* list = req.As<ListDirFromOffsetMsg>();
    return list && list->filter_flag;
  }
  static bool IsWalkerStep(const sim::SimRequest& req) {
    return req.msg_type == LocateOwnerMDSMsg::kType || req.As<SetProjectIDMsg>() || req.As<ListDirFromOffsetMsg>();
  }

  // One request out and its whole answer frame in.
  static bool Exchange(Conns& conns, const sim::SimRequest& req) {
    const int fd = conns.For(req.local_port);
    if (fd < 0 || !benchsupport::SendAll(fd, req.frame.data(), req.frame.size())) return false;
    char header_bytes[kNetMessageHeaderSize];
    if (!benchsupport::RecvAll(fd, header_bytes, kNetMessageHeaderSize, kWaitMs)) return false;
    const NetMessageHeader header = NetMessageHeader::Decode(header_bytes, kNetMessageHeaderSize);
    if (header.msg_length < kNetMessageHeaderSize || header.msg_length > kNetMessageMaxLength) return false;
    thread_local std::vector<char> body;
    body.resize(header.msg_length - kNetMessageHeaderSize);
    return body.empty() || benchsupport::RecvAll(fd, body.data(), body.size(), kWaitMs);
  }

  void SetterLoop() {
    Conns conns;
    while (true) {
      const sim::SimRequest* stamp = nullptr;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !stamps_.empty() || walker_done_ || failed_; });
        if (failed_ || stamps_.empty()) return;
        stamp = stamps_.front();
        stamps_.pop_front();
      }
      if (!Exchange(conns, *stamp)) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        ready_.notify_all();
        return;
      }
    }
  }

  const int setters_;
  std::vector<Step> walker_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<const sim::SimRequest*> stamps_;
  bool walker_done_ = false;
  bool failed_ = false;
};

}  // namespace quotabench
