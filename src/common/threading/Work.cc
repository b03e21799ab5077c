/*
 * Keeps the record of a running work up to date and copies it out for readers. SetWorkInfo
 * attaches the record and marks it busy; SetOpType may then replace the operation and add a
 * message. Until SetWorkInfo has run, the other setters do nothing.
 */
#include "common/threading/Work.h"

#include <cctype>
#include <typeinfo>

#include "common/toolkit/NodeType.h"

void WorkInfo::MarkBusyLocked() {
  // A record already busy keeps its start time, so SetOpType after SetWorkInfo does not restart
  // the clock.
  if (!busy_.load()) {
    start_.SetToNow();
    busy_.exchange(true);
  }
}

bool WorkInfo::GetInfo(std::string& name, std::string& op, std::string& details, TimeFine& start,
                       std::string& from) {
  if (!busy_.load()) return false;
  ScopedLock lock(mutex_);
  name = worker_name_;
  op = operation_;
  if (message_) {
    // The message is not owned. Rendering it under the lock makes SetInfoMsgNull wait, so the
    // message must be forgotten there before it is destroyed.
    details = message_->ToStr();
    from = NodeTypeToStr(static_cast<NodeType>(peer_.node_type)) + "." + std::to_string(peer_.node_id) + "." +
           peer_.address;
  } else {
    details = details_;
  }
  if (&start != &start_) start = start_;
  return true;
}

void Work::SetWorkInfo(std::shared_ptr<WorkInfo>& info) {
  std::string details = ToStr();
  std::string name = ClassName();
  {
    ScopedLock lock(info->mutex_);
    info->operation_ = name;
    info->details_ = details;
    info->MarkBusyLocked();
  }
  work_info_ = info;
}

void Work::SetOpType(const std::string& op, const WorkMessage* msg, const WorkPeer& peer) {
  if (!work_info_) return;
  ScopedLock lock(work_info_->mutex_);
  work_info_->operation_ = op;
  work_info_->message_ = msg;
  work_info_->peer_ = peer;
  work_info_->MarkBusyLocked();
}

void Work::SetInfoMsgNull() {
  if (!work_info_) return;
  ScopedLock lock(work_info_->mutex_);
  work_info_->message_ = nullptr;
}

std::string ClassNameFromMangled(const char* mangled) {
  std::string name = mangled ? mangled : "";
  if (!name.empty() && name[0] == '*') name.erase(0, 1);
  size_t pos = 0;
  while (pos < name.size() && isdigit(static_cast<unsigned char>(name[pos]))) pos++;
  // "9DummyWork" gives "DummyWork"; null, empty or all-digit input gives "-".
  if (pos == name.size()) return "-";
  return name.substr(pos);
}

std::string Work::ClassName() { return ClassNameFromMangled(typeid(*this).name()); }
