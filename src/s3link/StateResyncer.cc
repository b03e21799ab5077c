#include "s3link/StateResyncer.h"

#include <chrono>
#include <map>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkJobText.h"

namespace s3link {

StateResyncer::StateResyncer(BucketLinkOps* ops, BucketLink* link, int interval)
    : Thread("s3link_state_resyncer"), ops_(ops), link_(link), interval_(interval) {}

void StateResyncer::Finish() {
  ScopedLock lock(mutex_);
  finish_.exchange(true);
  cond_.notify_all();
}

void StateResyncer::TerminateSelf() {
  {
    ScopedLock lock(mutex_);
    terminated_ = true;
  }
  Thread::TerminateSelf();
}

bool StateResyncer::WaitForNextCheck() {
  UniqueLock lock(mutex_);
  cond_.wait_for(lock.Native(), std::chrono::seconds(interval_),
                 [this]() REQUIRES(mutex_) { return terminated_ || finish_.load(); });
  return terminated_;
}

void StateResyncer::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start resync link state interval={} link={}", interval_, LockedLinkText(*link_));
  const uint32_t id = link_->link_id;
  while (!WaitForNextCheck() && !IsTerminating()) {
    if (ops_->AppGone() || finish_.load()) break;
    std::map<unsigned int, BucketLink> links;
    const LormErr err = ops_->ListLinks(links, id);
    // The server answers a link it no longer holds with DontExist: the
    // link is gone as surely as when the answer comes back without it, and
    // a job that went on would fill, upload from and purge a directory that
    // no link covers any more.
    if (err != LormErr_OK && err != LormErr_DontExist) {
      LOG(S3, WARN, "Failed to list links");
      continue;
    }
    auto found = links.find(id);
    if (found == links.end() || found->second.state == BucketLinkState::kDeleting ||
        found->second.state == BucketLinkState::kDeleted) {
      ops_->SetStopRunning();
    }
  }
  LOG(S3, INFO, "Stopped resync interval={} link={}", interval_, LockedLinkText(*link_));
}

}  // namespace s3link
