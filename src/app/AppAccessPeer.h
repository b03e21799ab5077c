// AppAccessPeer: the application's side of the access-rule works. The
// privilege check asks the process's identity (ManageHelper), a rule's
// directory is looked up by the walk from the root metadata node over the
// metadata store and mirror map, the master is looked up through the
// application with a bounded wait, and the rule exchanges go to that master
// with MsgLib::SendReq.
//
// The master lookup and the cluster-map refresh have no defaults: deps
// without them do not compile, and empty ones throw when they are made.
//
// Threading: every member may run on several worker threads at once; the
// object holds only constants and the functions it was given, which must be
// thread-safe themselves.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "admin/ClientAccessPeer.h"
#include "common/toolkit/Required.h"
#include "namespace/ProcessIdentity.h"
#include "net/msg/NetMessage.h"
#include "nodes/AbstractNodeMap.h"

class MirrorMapper;
class NodeStoreServers;

class AppAccessPeer : public ClientAccessPeer {
 public:
  struct Deps {
    // The master management node, searched for at most `limit` while none
    // is known; null when none was found.
    Required<std::function<NodeRef(std::chrono::milliseconds limit)>> ref_master;
    // Refreshes the cluster map from the master.
    Required<std::function<void()>> refresh_cluster_map;
    // How long one request waits for a master to be found.
    std::chrono::milliseconds master_wait{5000};
    ProcessIdentity identity = ProcessIdentity::Real();
    // The metadata store and its mirror map that a rule's directory is
    // looked up in; required for LookupEntry.
    NodeStoreServers* meta_nodes = nullptr;
    MirrorMapper* meta_mirror = nullptr;
  };

  explicit AppAccessPeer(Deps deps) : deps_(std::move(deps)) {}

  bool HasRootPrivileges() override;
  void RefreshClusterMap() override;
  bool HasMasterMgr() override;
  LormErr LookupEntry(const std::string& path, EntryInfo& entry) override;
  std::optional<int32_t> AddClientAccess(const std::string& path, const std::string& ip, const std::string& id,
                                         const std::string& mode_text) override;
  std::optional<int32_t> DeleteClientAccess(const std::string& path, const std::string& ip,
                                            const std::string& id) override;
  std::optional<ClientAccessMap> ListClientAccess(const std::string& path) override;

 private:
  // Sends `request` to the master (found within the wait) and reads the
  // answer of `resp_type` with `read`; nullopt without a master or answer.
  template <typename Answer>
  std::optional<Answer> Exchange(NetMessage& request, uint16_t resp_type,
                                 std::optional<Answer> (*read)(NetMessage& resp));

  // Constant after construction.
  const Deps deps_;
};
