/*
 * Polls the servers of one node type in passes and keeps a status that other threads can wait on.
 * Run moves the status to running, hands over to requestLoop and moves it to stopped afterwards,
 * also when a std::exception ended the loop. Each pass asks the servers without holding
 * stats_mutex_ and takes it only to compute the differences and the elapsed time.
 */
#include "stats/DataRequestorStats.h"

#include <exception>
#include <string>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "nodes/NodeStoreServers.h"
#include "stats/ClientStatsHelper.h"

DataRequestorStats::DataRequestorStats(uint32_t id, uint32_t interval_sec, NodeType type, bool flag, Deps deps)
    : Thread("datareq-" + std::to_string(id)),
      id_(id),
      settings_{type, interval_sec, flag},
      deps_(std::move(deps)),
      stats_(std::make_unique<ClientStats>(
          settings_, StatsNodeStores{deps_.mgr_nodes, deps_.meta_nodes, deps_.storage_nodes, deps_.client_nodes})) {}

DataRequestorStats::~DataRequestorStats() {
  // The thread reads the store and the node stores until it returns.
  TerminateSelf();
  Join();
}

void DataRequestorStats::waitForShutdown() {
  UniqueLock lock(status_mutex_);
  status_cond_.wait(lock.Native(), [this]() REQUIRES(status_mutex_) { return status_ != kStatusRunning; });
}

bool DataRequestorStats::waitForShutdown(std::chrono::milliseconds limit) {
  UniqueLock lock(status_mutex_);
  // Yields the predicate's value at the end of the wait, so a time-out gives false only if the
  // status is still running.
  return status_cond_.wait_for(lock.Native(), limit,
                               [this]() REQUIRES(status_mutex_) { return status_ != kStatusRunning; });
}

int32_t DataRequestorStats::status() {
  ScopedLock lock(status_mutex_);
  return status_;
}

void DataRequestorStats::setStatusToStopped() {
  ScopedLock lock(status_mutex_);
  status_ = kStatusStopped;
  status_cond_.notify_all();
}

bool DataRequestorStats::setStatusToRunning() {
  ScopedLock lock(status_mutex_);
  if (status_ == kStatusRunning) return false;
  status_ = kStatusRunning;
  status_cond_.notify_all();
  return true;
}

void DataRequestorStats::Run() {
  LOG(GENERAL, DBG, "Module started");
  if (!setStatusToRunning()) return;
  try {
    RegSignalHandler();
    requestLoop();
    LOG(GENERAL, DBG, "Module stopped");
  } catch (std::exception& e) {
    if (ThreadingApp* app = Thread::CurrentApp()) app->HandleModuleException(e);
  }
  setStatusToStopped();
}

void DataRequestorStats::requestLoop() {
  timespec start = deps_.clock();
  // Widened to 64 bits before the multiplication: 5,000,000 s gives 5,000,000,000 ms, which 32
  // bits could not hold.
  const auto interval = std::chrono::milliseconds(uint64_t{settings_.interval_sec} * 1000);
  for (;;) {
    if (IsTerminating()) return;
    NodeStoreServers* nodes = nullptr;
    if (settings_.node_type == NODETYPE_Meta) {
      nodes = deps_.meta_nodes;
    } else if (settings_.node_type == NODETYPE_Storage) {
      nodes = deps_.storage_nodes;
    } else {
      LOG(GENERAL, WARN, "Only mds and oss nodetypes supported");
      // Ends the thread on its first pass; Run then sets the status to stopped, which releases the
      // waiters.
      return;
    }
    stats_->CurrentToOld();
    if (nodes) ClientStatsHelper::getStatsFromNodes(nodes, stats_.get());
    {
      ScopedLock lock(stats_mutex_);
      stats_->CalcStatsDiff();
      const timespec now = deps_.clock();
      // Measured from the previous pass's reading, so it spans the wait and the polling: 10 s of
      // waiting and 700 ms of polling give 10700 / 1000 = 10.
      stats_->SetElapsedSeconds(Time::MillisBetween(start, now) / 1000);
      start = now;
    }
    if (WaitForTerminate(interval)) return;
  }
}
