// Work lists of a MultiWorkQueue. AbstractWorkContainer is the interface of a
// list; ListWorkContainer the first-in first-out list the agent uses;
// PersonalWorkQueue one worker's own list, served before the queue's lists.
// Every list owns the works it holds and deletes those left at destruction.
//
// Threading: none of their own; the owning queue's mutex guards them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/threading/Work.h"

class AbstractWorkContainer {
 public:
  virtual ~AbstractWorkContainer() = default;
  // Removes and returns the first work; null when the list is empty.
  virtual std::unique_ptr<Work> GetAndPopNextWork() = 0;
  // The first work, left in the list; null when empty.
  virtual Work* PeekWork() = 0;
  // Adds a work; `hint` means nothing to a first-in first-out list.
  virtual void AddWork(std::unique_ptr<Work> work, unsigned hint) = 0;
  virtual uint64_t GetSize() = 0;
  virtual bool IsEmpty() = 0;
  virtual std::string StatsToStr() const = 0;
};

class ListWorkContainer : public AbstractWorkContainer {
 public:
  std::unique_ptr<Work> GetAndPopNextWork() override {
    if (works_.empty()) return nullptr;
    std::unique_ptr<Work> work = std::move(works_.front());
    works_.pop_front();
    return work;
  }
  Work* PeekWork() override { return works_.empty() ? nullptr : works_.front().get(); }
  void AddWork(std::unique_ptr<Work> work, unsigned /*hint*/) override { works_.push_back(std::move(work)); }
  uint64_t GetSize() override { return works_.size(); }
  bool IsEmpty() override { return works_.empty(); }
  // "QueueType=ListWorkContainer\nQueueLen=<n>\n".
  std::string StatsToStr() const override {
    return "QueueType=ListWorkContainer\nQueueLen=" + std::to_string(works_.size()) + "\n";
  }

 private:
  std::list<std::unique_ptr<Work>> works_;
};

class PersonalWorkQueue {
 public:
  void Push(std::unique_ptr<Work> work) {
    if (work) works_.push_back(std::move(work));
  }
  std::unique_ptr<Work> Pop() {
    std::unique_ptr<Work> work = std::move(works_.front());
    works_.pop_front();
    return work;
  }
  bool IsEmpty() const { return works_.empty(); }
  size_t Size() const { return works_.size(); }

 private:
  std::list<std::unique_ptr<Work>> works_;
};
