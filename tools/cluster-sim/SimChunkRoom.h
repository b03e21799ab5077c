// SimChunkRoom: memory for the chunks the stand-in's storage servers fetch,
// made ready ahead of the fetches. The store keeps every chunk in memory
// of its own, so each large chunk needs pages the process never had; on a
// virtual machine the kernel hands those out slowly (tens of milliseconds
// per 8 MiB, as long as the chunk's GET itself). Made at the fetch, that
// time stood before every GET, so fewer GETs were in flight than fetches
// were asked for. A few maker threads keep buffers of the size last asked
// for ready instead, made while the GETs run.
//
// Threading: Take from any thread. The makers start at the first large
// Take and stop in the destructor; a maker waits on a timed condition wait
// and sees the stop at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/threading/Thread.h"

namespace sim {

class SimChunkRoom {
 public:
  // Buffers at least this large are made ahead; smaller ones at once.
  static constexpr uint64_t kAheadFrom = 1 << 20;

  // `makers` threads keep up to `depth` buffers ready.
  SimChunkRoom(size_t makers, size_t depth);
  ~SimChunkRoom();
  SimChunkRoom(const SimChunkRoom&) = delete;
  SimChunkRoom& operator=(const SimChunkRoom&) = delete;

  // `length` zero bytes in memory of their own: a ready buffer when one of
  // that length is ready, else made now. The makers then make buffers of
  // this length (when large) from now on.
  std::string Take(uint64_t length);

  // Makes `count` buffers of `length` ready beyond the usual depth, once:
  // as they are taken the room falls back to its depth. For a run whose
  // chunks are known before it starts, so that none of their memory is
  // made while it runs.
  void Reserve(size_t count, uint64_t length);
  // Whether `count` buffers are ready within `timeout`.
  bool WaitReady(size_t count, std::chrono::milliseconds timeout);

  // `length` zero bytes, their pages made present in one call.
  static std::string Fresh(uint64_t length);

 private:
  class Maker;
  void MakeLoop();
  // Starts the makers when none run yet; with mutex_ held.
  void StartMakersLocked();

  const size_t depth_;
  const size_t maker_count_;

  std::mutex mutex_;
  std::condition_variable cond_;
  // Guarded by mutex_.
  bool stop_ = false;
  uint64_t wanted_ = 0;
  size_t making_ = 0;
  // Reserved buffers not taken yet: the room holds this many beyond depth_.
  size_t reserved_ = 0;
  std::deque<std::string> ready_;
  std::vector<std::unique_ptr<Maker>> makers_;
};

}  // namespace sim
