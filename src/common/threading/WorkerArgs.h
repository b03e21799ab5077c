// WorkerArgs: the description of one pool of workers, for the functions that
// resize a pool while the process runs (ConfigTk). The record only points at
// the pool: the list and the workers in it belong to the caller.
//
// Threading: a record and its list are used by one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/threading/Worker.h"

class MultiWorkQueue;

struct WorkerArgs {
  // The number of workers wanted.
  int32_t target = 0;
  // The caller's list of the pool's workers; it may hold workers of other
  // pools too, which are left alone.
  std::list<Worker*>* workers = nullptr;
  // A worker belongs to the pool when it serves this queue with this type.
  std::weak_ptr<MultiWorkQueue> queue;
  QueueWorkType work_type = QueueWorkType_DIRECT;
  // Given to new workers as their input and output buffer lengths.
  uint32_t buf_len = 0;
  // Format text with one integer placeholder ("{}") naming a worker's thread.
  std::string name_format;
  // Given to new workers as their extra buffer length.
  uint32_t extra_buf_len = 0;
  // Added to a new worker's scheduling priority.
  int32_t priority_adjustment = 0;
};
