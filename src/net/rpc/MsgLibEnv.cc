/*
 * Keeps one process-wide environment pointer in an atomic, which Install swaps and Current reads
 * on each request, throwing while it is null; the default NIC lists are fetched afresh from the
 * installed NodeEnv at every call.
 */
#include "net/rpc/MsgLibEnv.h"

#include <atomic>
#include <stdexcept>

#include "nodes/NodeEnv.h"

namespace {

std::atomic<MsgLibEnv*> installed_env{nullptr};

}  // namespace

NicAddressListPtr MsgLibEnv::local_nic_list() const { return NodeEnv::Current().local_nic_list(); }

NicAddressListPtr MsgLibEnv::sync_nic_list() const {
  NicAddressListPtr sync = NodeEnv::Current().sync_nic_list();
  return sync ? sync : std::make_shared<NicAddressList>();
}

MsgLibEnv& MsgLibEnv::Current() {
  MsgLibEnv* env = installed_env.load();
  if (!env) throw std::logic_error("A request was made without an installed request environment");
  return *env;
}

MsgLibEnv* MsgLibEnv::Install(MsgLibEnv* env) { return installed_env.exchange(env); }
