// recycle::RecycleWorkers: the application's holder of its recycle task
// loop, through which it starts, stops and joins the loop and lends it out.
//
// Ownership: shares the loop (CreateRecycleWorkLoop builds it).
//
// Threading: constant after construction; the loop is a Thread of its own.
#pragma once

#include <memory>
#include <utility>

#include "recycle/RecycleWorkLoop.h"

namespace recycle {

class RecycleWorkers {
 public:
  explicit RecycleWorkers(std::shared_ptr<RecycleWorkLoop> loop) : loop_(std::move(loop)) {}

  const std::shared_ptr<RecycleWorkLoop>& loop() const { return loop_; }

 private:
  const std::shared_ptr<RecycleWorkLoop> loop_;
};

}  // namespace recycle
