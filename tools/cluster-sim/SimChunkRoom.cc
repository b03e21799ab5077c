#include "cluster-sim/SimChunkRoom.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "cluster-sim/SimListener.h"

namespace sim {

namespace sim_chunk_room {
namespace {

constexpr int kJoinMs = 5000;
// A maker looks again after this long without news; the news itself
// (a take, the stop) wakes it at once.
constexpr std::chrono::seconds kIdle{1};

}  // namespace
}  // namespace sim_chunk_room

class SimChunkRoom::Maker : public Thread {
 public:
  Maker(SimChunkRoom& room, size_t index) : Thread("SimChunkRoom" + std::to_string(index)), room_(room) {}

  void TerminateSelf() override {
    Thread::TerminateSelf();
    std::lock_guard lock(room_.mutex_);
    room_.stop_ = true;
    room_.cond_.notify_all();
  }

 protected:
  void Run() override { room_.MakeLoop(); }

 private:
  SimChunkRoom& room_;
};

SimChunkRoom::SimChunkRoom(size_t makers, size_t depth) : depth_(depth), maker_count_(makers) {}

SimChunkRoom::~SimChunkRoom() {
  std::vector<std::unique_ptr<Maker>> makers;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cond_.notify_all();
    makers.swap(makers_);
  }
  for (auto& maker : makers) StopAndJoin(*maker, sim_chunk_room::kJoinMs);
}

std::string SimChunkRoom::Take(uint64_t length) {
  if (length < kAheadFrom) return Fresh(length);
  {
    std::lock_guard lock(mutex_);
    if (wanted_ != length) {
      // Buffers of another length would waste memory as chunks of this one.
      wanted_ = length;
      ready_.clear();
      reserved_ = 0;
    }
    StartMakersLocked();
    cond_.notify_all();
    if (!ready_.empty()) {
      std::string data = std::move(ready_.front());
      ready_.pop_front();
      if (reserved_ > 0) --reserved_;
      return data;
    }
  }
  return Fresh(length);
}

void SimChunkRoom::Reserve(size_t count, uint64_t length) {
  if (length < kAheadFrom || count == 0) return;
  std::lock_guard lock(mutex_);
  if (wanted_ != length) {
    wanted_ = length;
    ready_.clear();
  }
  reserved_ = count;
  StartMakersLocked();
  cond_.notify_all();
}

void SimChunkRoom::StartMakersLocked() {
  if (!makers_.empty() || stop_) return;
  for (size_t i = 0; i < maker_count_; ++i) {
    makers_.push_back(std::make_unique<Maker>(*this, i));
    makers_.back()->Start();
  }
}

bool SimChunkRoom::WaitReady(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cond_.wait_for(lock, timeout, [&] { return ready_.size() >= count; });
}

void SimChunkRoom::MakeLoop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (wanted_ == 0 || ready_.size() + making_ >= depth_ + reserved_) {
      cond_.wait_for(lock, sim_chunk_room::kIdle);
      continue;
    }
    const uint64_t length = wanted_;
    ++making_;
    lock.unlock();
    std::string data = Fresh(length);
    lock.lock();
    --making_;
    if (!stop_ && length == wanted_) {
      ready_.push_back(std::move(data));
      cond_.notify_all();
    }
  }
}

std::string SimChunkRoom::Fresh(uint64_t length) {
  std::string data;
  data.reserve(length);
  // Faulted in one page at a time on first touch, a large buffer's fresh
  // pages cost more than in one call (advice only: where refused, the
  // first touch faults them in as before).
  if (length >= kAheadFrom) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(data.data());
    const uintptr_t begin = (at + page - 1) / page * page;
    const uintptr_t end = (at + length) / page * page;
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
  data.resize(length);
  return data;
}

}  // namespace sim
