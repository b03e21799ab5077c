// AppAccessPeer: the application's side of the access-rule works. The
// privilege check asks the process's identity, the directory check asks the
// client mount (both through AccessPeerPlatform), the master is looked up
// through the application with a bounded wait, and the rule exchanges go to
// that master with MsgLib::SendReq.
//
// ClientMountIsDirectory is the real directory check: it finds the client
// mount of the file system in a mount table ("/proc/mounts") by the
// mnt_src_path= and mnt_dest_path= options of its line, maps the path inside
// the file system onto the mount point and stats it there; a directory that
// resolves (through links) to a place outside the mount point does not
// count.
//
// Threading: every member may run on several worker threads at once; the
// object holds only constants and the functions it was given, which must be
// thread-safe themselves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "admin/ClientAccessPeer.h"
#include "net/msg/NetMessage.h"
#include "nodes/AbstractNodeMap.h"

// True when `path` (absolute, normalised, inside the file system) names a
// directory on the client mount listed in the mount table `mounts_file`;
// false when no client mount holds it, or it is missing or no directory.
bool ClientMountIsDirectory(const std::string& path, const std::string& mounts_file = "/proc/mounts");

// Where the peer reaches the host.
struct AccessPeerPlatform {
  std::function<uid_t()> effective_uid;
  std::function<gid_t()> effective_gid;
  std::function<bool(const std::string& path)> is_directory;

  // The process's own ids and the client mount in /proc/mounts.
  static AccessPeerPlatform Real();
};

class AppAccessPeer : public ClientAccessPeer {
 public:
  struct Deps {
    // The master management node, searched for at most `limit` while none
    // is known; null when none was found. Required.
    std::function<NodeRef(std::chrono::milliseconds limit)> ref_master;
    // Refreshes the cluster map from the master; unset: nothing to refresh.
    std::function<void()> refresh_cluster_map;
    // How long one request waits for a master to be found.
    std::chrono::milliseconds master_wait{5000};
    AccessPeerPlatform platform = AccessPeerPlatform::Real();
  };

  explicit AppAccessPeer(Deps deps) : deps_(std::move(deps)) {}

  bool HasRootPrivileges() override;
  void RefreshClusterMap() override;
  bool HasMasterMgr() override;
  bool IsDirectory(const std::string& path) override;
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
