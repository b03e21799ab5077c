#include "net/rpc/MsgLibEnv.h"

#include <atomic>

#include "net/messages/CatalogueCreator.h"
#include "nodes/NodeEnv.h"

namespace {

std::atomic<MsgLibEnv*> installed_env{nullptr};

}  // namespace

const AbstractNetMessageFactory& MsgLibEnv::net_msg_factory() const {
  static const NetMessageFactory factory(&CreateCatalogueMessage);
  return factory;
}

NicAddressListPtr MsgLibEnv::local_nic_list() const { return NodeEnv::Current().local_nic_list(); }

NicAddressListPtr MsgLibEnv::sync_nic_list() const {
  NicAddressListPtr sync = NodeEnv::Current().sync_nic_list();
  return sync ? sync : std::make_shared<NicAddressList>();
}

MsgLibEnv& MsgLibEnv::Current() {
  static MsgLibEnv default_env;
  MsgLibEnv* env = installed_env.load();
  return env ? *env : default_env;
}

void MsgLibEnv::Install(MsgLibEnv* env) { installed_env.store(env); }
