// The QoS requests and the listing answer: adding a directory's limits
// (AddQosInfoMsg, answered by the result-only AddQosInfoRespMsg), removing
// them (DeleteQosInfoMsg, answered by DeleteQosInfoRespMsg), and listing
// them (ListQosInfoMsg, answered by ListQosInfoRespMsg). All go to the master
// management server. The agent sets none of the feature flags; they only
// decide where the optional extension fields sit.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "net/messages/qos/QosData.h"
#include "net/msg/NetMessageEncDec.h"

class AddQosInfoMsg : public NetMessageEncDec<AddQosInfoMsg> {
 public:
  static constexpr uint16_t kType = 2129;
  // The limits are left out.
  static constexpr uint16_t kWithoutLimits = 0x1;
  // The extension text follows the path.
  static constexpr uint16_t kWithExtension = 0x2;

  AddQosInfoMsg() : NetMessageEncDec(kType) {}

  // 0x4 is accepted and changes nothing in the payload.
  uint16_t GetFeatureMask() const override { return 0x7; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    QosData::EncodeEntryId(&obj->qos, ctx);
    if (!(obj->feature_flags & kWithoutLimits)) QosData::EncodeLimits(&obj->qos, ctx);
    ctx % Pad4(obj->qos.path);
    if (obj->feature_flags & kWithExtension) ctx % NoPad(obj->qos.extension);
  }

  QosData qos;
};

class DeleteQosInfoMsg : public NetMessageEncDec<DeleteQosInfoMsg> {
 public:
  static constexpr uint16_t kType = 2131;
  static constexpr uint16_t kWithExtension = 0x1;
  // mode: the named directory; recursive removal asked; forced removal
  // without recursion asked.
  static constexpr int32_t kModeDir = 0;
  static constexpr int32_t kModeRecursive = 1;
  static constexpr int32_t kModeForced = 2;

  DeleteQosInfoMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithExtension; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->mode % obj->cnt % obj->time % obj->nid % Pad4(obj->path);
    if (obj->feature_flags & kWithExtension) ctx % NoPad(obj->extension);
  }

  int32_t mode = kModeDir;
  // The directory's entry id; cnt 0 when it was not resolved.
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string path;
  std::string extension;
};

class ListQosInfoMsg : public NetMessageEncDec<ListQosInfoMsg> {
 public:
  static constexpr uint16_t kType = 2127;
  static constexpr uint32_t kQueryByEntryId = 0;
  static constexpr uint32_t kQueryAll = 1;
  static constexpr uint32_t kQueryByPath = 2;
  // The extension fields follow, unless kWithoutExtension is set as well.
  static constexpr uint16_t kWithExtension = 0x1;
  static constexpr uint16_t kWithoutExtension = 0x2;

  ListQosInfoMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithExtension | kWithoutExtension; }
  // "ei=(cnt={} time={} nid={}) query_type={} mnt_path={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->query_type;
    if (obj->query_type == kQueryByEntryId) ctx % obj->cnt % obj->time % obj->nid;
    if (obj->query_type == kQueryByPath) ctx % NoPad(obj->mnt_path);
    if ((obj->feature_flags & (kWithExtension | kWithoutExtension)) == kWithExtension)
      ctx % NoPad(obj->extension) % obj->extension_flag;
  }

  uint32_t query_type = kQueryAll;
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;
  std::string mnt_path;
  std::string extension;
  bool extension_flag = false;
};

class ListQosInfoRespMsg : public NetMessageEncDec<ListQosInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2128;
  // The listed records carry their extension text.
  static constexpr uint16_t kExtendedRecords = 0x1;
  // query_type of an answer with one record inline; any other value carries
  // a collection.
  static constexpr uint32_t kInlineRecord = 0;

  ListQosInfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kExtendedRecords; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->query_type;
    if (obj->query_type == kInlineRecord) {
      ctx % obj->qos;
    } else {
      ctx % CollAs(obj->qos_list, QosDataForm{(obj->feature_flags & kExtendedRecords) != 0});
    }
  }

  // What the answer lists: the inline record when query_type is 0 and its
  // path is not empty, otherwise the collection (moved out).
  std::list<QosData> TakeRecords();

  uint32_t query_type = kInlineRecord;
  QosData qos;
  std::list<QosData> qos_list;
};
