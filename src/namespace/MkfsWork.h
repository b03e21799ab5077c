// MkfsWork: asks the root metadata node to lay out the file system. A
// cluster whose root metadata is already mirrored counts as made and is
// answered without a message.
//
// Writes the answer into the response's ResMes (made when missing).
//
// Threading: as NamespaceWork.
#pragma once

#include <string>

#include "namespace/NamespaceWork.h"
#include "proto/mkfs.pb.h"

class Node;

class MkfsWork : public NamespaceWork {
 public:
  MkfsWork(PaskAgent::MkfsResponse* response, SynchronizedCounter* counter, const WorkEnv& env);

 private:
  void Run() override;
  void Fail(const std::string& text) override;
  // Sends the request with `value` and `flag`; true when the node answered
  // 0, else the failure is in the result.
  bool Communicate(Node& node, int value, bool flag);
  void SetResult(LormErr code, const std::string& text);

  PaskAgent::MkfsResponse* const response_;
  PaskAgent::ResMes* result_ = nullptr;
};
