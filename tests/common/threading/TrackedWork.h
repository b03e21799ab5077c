// TrackedWork: a work with an id and a CIDR id that records, in a shared
// log, when it is processed, when it is answered as failed and when it is
// deleted.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/threading/Work.h"

struct WorkLog {
  std::mutex mutex;
  std::vector<int> processed;
  std::vector<int> deleted;
  std::vector<int> failed;
  std::vector<unsigned> buffer_lengths;

  std::vector<int> Processed() {
    std::lock_guard lock(mutex);
    return processed;
  }
  std::vector<int> Deleted() {
    std::lock_guard lock(mutex);
    return deleted;
  }
  std::vector<int> Failed() {
    std::lock_guard lock(mutex);
    return failed;
  }
};

class TrackedWork : public Work {
 public:
  TrackedWork(int id, WorkLog* log, int cidr = -1) : id_(id), cidr_(cidr), log_(log) {}
  ~TrackedWork() override {
    if (!log_) return;
    std::lock_guard lock(log_->mutex);
    log_->deleted.push_back(id_);
  }
  void Process(char* in, unsigned in_len, char* out, unsigned out_len) override {
    buffers = {in, in_len, out, out_len};
    if (body) body(*this);
    if (in_len) in[in_len - 1] = 1;  // the buffers must be usable to their full length
    if (out_len) out[out_len - 1] = 1;
    if (!log_) return;
    std::lock_guard lock(log_->mutex);
    log_->processed.push_back(id_);
    log_->buffer_lengths.push_back(in_len);
  }
  void AnswerFailure() override {
    if (!log_) return;
    std::lock_guard lock(log_->mutex);
    log_->failed.push_back(id_);
  }
  int GetCidrId() override { return cidr_; }
  bool IsDelayFromResyncOplog() override { return delayed; }
  bool CanSkipResyncOplogDelay() override { return can_skip; }
  int Id() const { return id_; }

  // The buffers of the running Process, for its body.
  struct Buffers {
    char* in = nullptr;
    unsigned in_len = 0;
    char* out = nullptr;
    unsigned out_len = 0;
  };

  bool delayed = false;
  bool can_skip = false;
  std::function<void(TrackedWork&)> body;
  Buffers buffers;

 private:
  int id_;
  int cidr_;
  WorkLog* log_;
};
