// TestMsgLibEnv: the request environment of a test that runs without the
// application: connections announce the node set here (none by default) and
// responses are decoded with `creator` (the whole catalogue by default).
// Installed for the life of the object; the environment installed before
// comes back afterwards.
//
// Threading: set the local node before requests run on other threads.
#pragma once

#include "net/messages/CatalogueCreator.h"
#include "net/msg/NetMessageFactory.h"
#include "net/rpc/MsgLibEnv.h"

class TestMsgLibEnv : public MsgLibEnv {
 public:
  explicit TestMsgLibEnv(MessageCreator creator = &CreateCatalogueMessage)
      : factory_(creator), previous_(MsgLibEnv::Install(this)) {}
  ~TestMsgLibEnv() override { MsgLibEnv::Install(previous_); }
  TestMsgLibEnv(const TestMsgLibEnv&) = delete;
  TestMsgLibEnv& operator=(const TestMsgLibEnv&) = delete;

  const Node* local_node() const override { return local_node_; }
  const AbstractNetMessageFactory& net_msg_factory() const override { return factory_; }
  void SetLocalNode(const Node* node) { local_node_ = node; }

 private:
  NetMessageFactory factory_;
  MsgLibEnv* const previous_;
  const Node* local_node_ = nullptr;
};
