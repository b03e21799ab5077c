// s3link::LinkWorkLoop: the agent's bucket-link loop, the module thread
// "s3link_loop". Every 5 s it fetches all link records from the master
// management server into its link map, brings the application's S3 store up
// to date, pushes the subscribe counters the S3 event receiver handed over
// since the last pass, and runs the import or export job of the first link
// (in id order) that the server assigned to this agent, between a block-IO
// add and delete at the server. One job at a time: while a job runs the
// loop does nothing else. A job ends on its own or when the application
// stops (the ops' application hooks); the loop returns at its next wait.
//
// Ownership: the cluster map's objects, the S3 store, the client pool and
// the master source belong to the application and outlive the loop; the
// ops object is shared with the event receiver (link_ops) and lives as
// long as its last holder.
//
// Threading: the loop thread writes the link map (under link_map_lock_)
// and reads it without the lock; link_map, link_map_view, link_snapshot,
// link_ops and UpdateSubscribeStat
// may be called from any thread at any time. The link map lock and the
// subscribe lock are never held together, and no message is sent while
// either is held. TerminateSelf from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/threading/Mutex.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/records/BucketLink.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ILinkWorkLoop.h"

class AwsS3ClientPool;
class Node;
class S3Store;

namespace s3link {

// What the loop and the keep-alive thread take from the application.
struct LinkThreadDeps {
  // The cluster's stores and holders; map.app hands out the master.
  ClusterMap map;
  S3Store* s3_store = nullptr;
  AwsS3ClientPool* s3_pool = nullptr;
  // The agent's own node: its numeric id names the agent to the server.
  std::shared_ptr<Node> local_node;
  // The pauses between the tries of every exchange: the application's
  // clock, whose pauses its stop cuts short.
  Required<RpcClock*> clock;
  // The most items each hand-over queue of a job holds.
  unsigned job_queue_capacity = BucketLinkOps::kJobQueueCapacity;
  // True once the application stops: a running job winds down.
  Required<std::function<bool()>> app_stopping;
  // Whether a project has used up its inode quota (WorkEnv::inode_quota).
  Required<DFS::InodeQuotaCheck> inode_quota;
  // Waits the pause before a pass, woken by a stop; answers whether the
  // thread is to stop. Unset: the thread's own stop-waking wait.
  std::function<bool(std::chrono::milliseconds)> wait;
};

// Builds the ops object of a link thread over `deps`.
std::shared_ptr<BucketLinkOps> MakeLinkThreadOps(const LinkThreadDeps& deps);

class LinkWorkLoop : public Thread, public ILinkWorkLoop {
 public:
  static constexpr std::chrono::milliseconds kPassWait{5000};

  explicit LinkWorkLoop(LinkThreadDeps deps);
  ~LinkWorkLoop() override;

  void UpdateSubscribeStat(uint32_t link_id, const SubscribeProgress& progress) override;
  void link_map(LinkMap& out) override;
  std::shared_ptr<const LinkMap> link_map_view() override;
  std::shared_ptr<const LinkSnapshot> link_snapshot() override;
  std::shared_ptr<BucketLinkOps> link_ops() override { return ops_; }

  // Besides the loop's own stop, clears the running job's keep-running
  // flag: the job winds down as when its link is gone.
  void TerminateSelf() override;

  // Adds (op 0) or deletes (op 1) the block-IO entry of type 0 (import) or
  // 1 (export) for `link_id` at the master: the server's answer, or
  // RpcSendFailed without a master or after a failed exchange.
  [[nodiscard]] LormErr SendBlockMsg(int op, int type, int link_id);
  // Sends the counters handed over since the last push, one update per
  // link the map holds; counts for other links are logged and dropped, as
  // are the counts of a failed send.
  void SyncSubscribeStat();

 protected:
  void Run() override;

 private:
  void Loop();
  bool Wait();
  // One pass after the wait.
  void Pass();
  // Runs the job of `link` (Importing or Exporting) between the block-IO
  // add and delete; the job's result.
  LormErr RunJob(BucketLink& link, bool import);

  // Constant after construction.
  const LinkThreadDeps deps_;
  const std::shared_ptr<BucketLinkOps> ops_;
  uint32_t local_id_ = 0;

  // Replaced (never changed) by the loop thread under link_map_lock_ (held
  // for writing); the loop thread reads it without the lock.
  SharedMutex link_map_lock_;
  std::shared_ptr<const LinkSnapshot> link_map_ = std::make_shared<const LinkSnapshot>();

  SharedMutex subscribe_lock_;
  std::map<uint32_t, SubscribeProgress> pending_subscribe_ GUARDED_BY(subscribe_lock_);
};

}  // namespace s3link
