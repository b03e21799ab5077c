// ManageHelper: the toolbox the request works of every domain share: the
// root-privilege check of the agent process, the lookup of a path's entry and
// owner metadata node (through the client mount or by the walk from the root
// metadata node, once or waiting out passing failures), the entry's tiering
// and bucket-link marks at its owner, the resync statistics of metadata and
// storage servers, and the tiering configurations of the master.
//
// It keeps no state: every operation is static and takes what it needs of
// the application from a WorkEnv (or from the stores it is handed). Log lines
// are WARN on the general topic. Every exchange waits at least the default
// 120 s for its answer.
//
// Threading: any number of threads at once. Read locks of the mappers are
// held only for single lookups, never across a message.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/toolkit/LormErr.h"
#include "namespace/ClientMountPort.h"
#include "namespace/ProcessIdentity.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "net/messages/stats/ResyncStatsMsgs.h"
#include "nodes/AbstractNodeMap.h"

class EntryInfo;
class MirrorMapper;
class Node;
class NodeStoreServers;
class Path;
struct WorkEnv;

class ManageHelper {
 public:
  ManageHelper() = delete;

  // Retries of a lookup whose exchange failed (RpcSendFailed, RpcTimedout)
  // before GetEntryAndOwnerFromPathSync gives up with that code.
  static constexpr int kMaxCommRetries = 16;
  // Lookups of a missing path that GetEntryAndOwnerFromPathSync retries.
  static constexpr int kNotFoundRetries = 2;

  // True when the process runs with effective user id 0 or effective group
  // id 0; otherwise false with one WARN line.
  static bool CheckRootPrivileges(const ProcessIdentity& identity = ProcessIdentity::Real());

  // The entry and owner of `path`. With `use_mount`, `path` is a host path
  // on a client mount (with `parent`, its directory part is read): a path
  // that confinement refuses or that is missing gives InvalidArgument, a
  // failed ioctl InternalError, an owner (or a mirrored owner's master) not
  // in the store UknownNode. Otherwise the walk: its code, logged.
  [[nodiscard]] static LormErr GetEntryAndOwnerFromPath(Path& path, bool use_mount, bool parent,
                                                        NodeStoreServers& meta_nodes, MirrorMapper& mapper,
                                                        EntryInfo& info, NodeRef& owner,
                                                        const ClientMountEnv& mount = ClientMountEnv());
  // The walk of `path` with the environment's metadata store and mapper,
  // waiting out passing failures: with `wait_first` it pauses before the
  // first lookup too. A failed exchange is retried after a pause of
  // timeout_loop_sleep seconds (read when the pause begins) up to
  // kMaxCommRetries times, a missing path kNotFoundRetries times; the stores
  // are taken afresh for every attempt. It ends with the failure's code once
  // the application stops; any other code ends it at once.
  [[nodiscard]] static LormErr GetEntryAndOwnerFromPathSync(const WorkEnv& env, EntryInfo* info, NodeRef& owner,
                                                            Path path, const bool& wait_first);
  // The entry of a path: with `mounted` through the client mount, else by
  // the walk. False (logged) on failure.
  static bool GetEntryInfo(const WorkEnv& env, std::string path, bool mounted, EntryInfo& info);
  // The walk only.
  static bool GetEntryInfo(const WorkEnv& env, std::string path, EntryInfo& info);
  // GetEntryInfo, then the entry id into `entry_id` (untouched on false).
  static bool GetEntryFromPath(const WorkEnv& env, std::string path, std::string& entry_id, bool mounted);
  static bool GetEntryFromPath(const WorkEnv& env, std::string path, std::string& entry_id);

  // True when `owner` reports neither a tiering configuration nor a bucket
  // link for the entry; false for either, and on any failure (logged). The
  // flag is not consulted.
  static bool IsNotSetTieringOrBucketlink(Node& owner, EntryInfo* info, bool unused);
  // The entry's bucket-link id at `owner`; 0 for none and on any failure.
  static uint32_t GetBucketlinkId(Node& owner, EntryInfo* info);

  // A server's resync statistics, copied whole into `out`: UknownNode when
  // the node (of the OSD) is not in the store, nothing sent; RpcSendFailed
  // on any failed exchange, `out` untouched.
  [[nodiscard]] static LormErr GetMetaMirrorResyncStats(const WorkEnv& env, uint16_t node_id, MdsResyncJobStats& out);
  [[nodiscard]] static LormErr GetStorageMirrorResyncStats(const WorkEnv& env, uint16_t osd_id,
                                                           OssResyncJobStats& out);
  // Asks the storage server of `osd_id` about the EC resync of
  // `inspected_osd_id`.
  [[nodiscard]] static LormErr GetStorageECResyncStats(const WorkEnv& env, uint16_t osd_id, uint16_t inspected_osd_id,
                                                       OssECResyncJobStats& out);

  // The master's tiering configurations (tiering id 0: all) replace the
  // content of `out`. RpcSendFailed without a master, on a failed exchange
  // and when the master refuses; `out` untouched on every failure.
  [[nodiscard]] static LormErr RequestTiering(const WorkEnv& env, std::list<S3TieringCfg>& out, uint32_t tiering_id);
};
