// The answers that fill the agent's copy of the cluster map -- which node
// serves each OSD, OSD states, mirror, standby and EC groups -- and the
// answers to storing a new group, plus the answers of the same family that
// the agent only decodes. All have the plain frame, are not mirrored and
// accept no feature flag, except GetStatesAndMirrorGroupsRespMsg (0x3).
//
// The id lists are BorrowedList fields (net/messages/osd/BorrowedList.h): a
// sender encodes its own containers, a reader takes the decoded ones over.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "clustermap/ECGroup.h"
#include "net/messages/osd/BorrowedList.h"
#include "net/msg/NetMessageEncDec.h"

using IdList16 = BorrowedList<std::list<uint16_t>>;
using IdList32 = BorrowedList<std::list<uint32_t>>;
using StateList = BorrowedList<std::list<uint8_t>>;

// The answers to storing a mirror, standby or EC group: the result and the
// id the group was stored under (the one the management server chose when
// the request asked for id 0), then two reserved bytes that must be present.
class GroupSetRespMsg : public NetMessageEncDec<GroupSetRespMsg> {
 public:
  explicit GroupSetRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->group_id % ZeroFill(2);
  }

  uint32_t result = 0;
  uint16_t group_id = 0;
};

class SetMirrorGroupRespMsg : public GroupSetRespMsg {
 public:
  SetMirrorGroupRespMsg() : GroupSetRespMsg(1046) {}
};
class SetStandbyGroupRespMsg : public GroupSetRespMsg {
 public:
  SetStandbyGroupRespMsg() : GroupSetRespMsg(1078) {}
};
class SetECGroupRespMsg : public GroupSetRespMsg {
 public:
  static constexpr uint16_t kType = 1213;

  SetECGroupRespMsg() : GroupSetRespMsg(kType) {}
};

// OSD id to the numeric id of the node serving it, by position.
class GetOsdMappingsRespMsg : public NetMessageEncDec<GetOsdMappingsRespMsg> {
 public:
  GetOsdMappingsRespMsg() : NetMessageEncDec(1026) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->osd_ids) % Coll(obj->node_ids);
  }

  IdList16 osd_ids;
  IdList32 node_ids;
};

// One LormErr per entry of the mapping request.
class MapOsdsRespMsg : public NetMessageEncDec<MapOsdsRespMsg> {
 public:
  MapOsdsRespMsg() : NetMessageEncDec(1024) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->results);
  }

  BorrowedList<std::vector<int32_t>> results;
};

// The states of the OSDs of one node type, by position: OsdReachState and
// OsdConsistencyState, one byte each.
class GetOsdStatesRespMsg : public NetMessageEncDec<GetOsdStatesRespMsg> {
 public:
  GetOsdStatesRespMsg() : NetMessageEncDec(1050) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->osd_ids) % Coll(obj->reach_states) % Coll(obj->consistency_states);
  }

  IdList16 osd_ids;
  StateList reach_states;
  StateList consistency_states;
};

// OsdConsistencyState values, four bytes each, held directly.
class GetOsdConsistencyStatesRespMsg : public NetMessageEncDec<GetOsdConsistencyStatesRespMsg> {
 public:
  GetOsdConsistencyStatesRespMsg() : NetMessageEncDec(1063) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->states);
  }

  std::vector<uint32_t> states;
};

// The two-member groups of one node type as three parallel lists: entry i of
// each list belongs to group i. The second member is a mirror group's slave,
// a standby group's standby, or in the snapshot the slave of a snapshot's
// mirror group.
class GroupListsRespMsg : public NetMessageEncDec<GroupListsRespMsg> {
 public:
  explicit GroupListsRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->group_ids) % Coll(obj->master_ids) % Coll(obj->second_ids);
  }

  IdList16 group_ids;
  IdList16 master_ids;
  IdList16 second_ids;
};

class GetMirrorGroupsRespMsg : public GroupListsRespMsg {
 public:
  GetMirrorGroupsRespMsg() : GroupListsRespMsg(1048) {}
};
class GetStandbyGroupsRespMsg : public GroupListsRespMsg {
 public:
  GetStandbyGroupsRespMsg() : GroupListsRespMsg(1080) {}
};
class GetGroupsSnapshotRespMsg : public GroupListsRespMsg {
 public:
  GetGroupsSnapshotRespMsg() : GroupListsRespMsg(1112) {}
};

// Mirror groups and OSD states in one answer. The agent's requests set
// neither feature flag, so its answers end after the consistency states.
class GetStatesAndMirrorGroupsRespMsg : public NetMessageEncDec<GetStatesAndMirrorGroupsRespMsg> {
 public:
  static constexpr uint16_t kWithExtraWord = 0x1;
  static constexpr uint16_t kWithExtraText = 0x2;

  GetStatesAndMirrorGroupsRespMsg() : NetMessageEncDec(1054) {}

  uint16_t GetFeatureMask() const override { return kWithExtraWord | kWithExtraText; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->group_ids) % Coll(obj->master_ids) % Coll(obj->slave_ids) % Coll(obj->osd_ids) %
        Coll(obj->reach_states) % Coll(obj->consistency_states);
    if (obj->feature_flags & kWithExtraWord) ctx % obj->extra_word;
    if (obj->feature_flags & kWithExtraText) ctx % Pad4(obj->extra_text);
  }

  IdList16 group_ids;
  IdList16 master_ids;
  IdList16 slave_ids;
  IdList16 osd_ids;
  StateList reach_states;
  StateList consistency_states;
  uint32_t extra_word = 0;
  std::string extra_text;
};

class GetRealMirrorGroupsRespMsg : public NetMessageEncDec<GetRealMirrorGroupsRespMsg> {
 public:
  GetRealMirrorGroupsRespMsg() : NetMessageEncDec(1084) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->group_ids);
  }

  IdList16 group_ids;
};

// Two id lists paired by position.
class GetZoneMappingsRespMsg : public NetMessageEncDec<GetZoneMappingsRespMsg> {
 public:
  GetZoneMappingsRespMsg() : NetMessageEncDec(1076) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->first_ids) % Coll(obj->second_ids);
  }

  IdList16 first_ids;
  IdList16 second_ids;
};

// The OSD figures a storage server answers for one OSD.
class StatOsdPathRespMsg : public NetMessageEncDec<StatOsdPathRespMsg> {
 public:
  static constexpr uint16_t kType = 2032;

  StatOsdPathRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->total_space % obj->free_space % obj->total_inodes % obj->free_inodes;
  }

  // LormErr of the statistics call at the storage server.
  int32_t result = 0;
  int64_t total_space = 0;
  int64_t free_space = 0;
  int64_t total_inodes = 0;
  int64_t free_inodes = 0;
};

// The EC groups, each at the position of its id.
class GetECGroupsRespMsg : public NetMessageEncDec<GetECGroupsRespMsg> {
 public:
  GetECGroupsRespMsg() : NetMessageEncDec(1215) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->group_ids) % Coll(obj->groups);
  }

  IdList16 group_ids;
  BorrowedList<std::vector<ECGroup>> groups;
};
