// StoredMapText: what the map holders share to keep their maps in etcd as
// key-value text (serde::ToBuf / serde::FromBuf): strict readers of the
// numbers in a stored text, the read that moves a value from an older key,
// and the text form of mirror and standby groups and of their snapshots.
//
// A stored text comes from outside the agent, so a number is taken only when
// the whole text is one and fits its field: "10001" is no OSD id, and an
// entry that does not read is skipped rather than stored as id 0 or group
// {0, 0}.
//
// Threading: stateless; the callers hold their map's lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "clustermap/EtcdHandle.h"
#include "clustermap/OsdGroup.h"
#include "common/config/Serde.h"
#include "etcd/Status.h"

namespace etcd {
class ETCDClient;
}  // namespace etcd

struct StoredMapText {
  // The handle; null for an empty handle or one without client.
  static etcd::ETCDClient* ClientOf(const EtcdHandle& handle);

  // Hexadecimal (either case, optional "0x") or decimal digits and nothing
  // else, at most `max`; false leaves `out` alone.
  static bool ReadHex(const std::string& text, uint32_t max, uint32_t* out);
  static bool ReadDec(const std::string& text, uint32_t max, uint32_t* out);
  // A non-zero 16-bit id: an OSD, group or member id, where 0 means none.
  static bool ReadHexId(const std::string& text, uint16_t* out);
  static bool ReadDecId(const std::string& text, uint16_t* out);

  // Reads `key`; when it does not exist, reads `former` instead and, when
  // that exists, copies the value to `key` and, once the copy is stored,
  // removes `former`. The answer is that of the read that counted.
  static std::pair<etcd::Status, std::string> GetMovingFormer(etcd::ETCDClient& client, const std::string& key,
                                                              const std::string& former);
  static serde::KeyValueMap Parse(const std::string& value);

  // Group map text: hexadecimal group id -> "<master>,<slave>" in
  // hexadecimal.
  static serde::KeyValueMap GroupsToText(const OsdGroupMap& groups);
  // Every entry that reads, the corrupt ones logged with `corrupt_line` and
  // skipped. `decimal_keys` for a snapshot text.
  static OsdGroupMap GroupsFromText(const serde::KeyValueMap& text, bool decimal_keys, const char* corrupt_line);
  // The members of "<master>,<slave>[,...]" (empty pieces dropped, pieces
  // after the second ignored); false when either does not read.
  static bool ReadGroup(const std::string& value, OsdGroup* group);

  // Snapshot text: decimal group id -> members, with master and slave
  // exchanged in the groups whose decimal id equals one of the ","-pieces
  // of `switched` exactly.
  static serde::KeyValueMap SnapshotText(const OsdGroupMap& groups, const std::string& switched);
  // The snapshot map of a snapshot text.
  static OsdGroupMap SnapshotFromText(const serde::KeyValueMap& text);
};
