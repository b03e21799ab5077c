// The bucket-link table requests to the master management server: one
// request class for every operation (BucketLinkOpMsg, a two-byte operation
// code, the whole link record and a few fields of some operations) and one
// answer class (BucketLinkOpRespMsg: result, text, a map of link records
// and, by feature flags, a history list and a total).
//
// The answer's result is a Linux error number, not a LormErr: the sender
// converts it with ErrnoToLormErr (common/toolkit/ErrnoToLormErr.h) before
// anyone reads it as a result code.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "net/messages/records/BucketLink.h"
#include "net/messages/records/BucketLinkOp.h"
#include "net/msg/NetMessageEncDec.h"

namespace s3link {

class BucketLinkOpMsg : public NetMessageEncDec<BucketLinkOpMsg> {
 public:
  static constexpr uint16_t kType = 2183;
  // Feature flags; only kWithSearchKey changes the layout.
  static constexpr uint16_t kForceDelete = 0x01;
  static constexpr uint16_t kForceUpdate = 0x04;
  static constexpr uint16_t kSubscribeFlag = 0x08;
  static constexpr uint16_t kAskTotal = 0x10;
  static constexpr uint16_t kWithSearchKey = 0x20;

  BucketLinkOpMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3D; }
  // "(op={} link={})"; an operation without a name shows as "Err" and is
  // reported through Assert.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->link;
    switch (obj->op.op) {
      case BucketLinkOp::kSubscribeLink:
        ctx % NoPad(obj->link.subscribe_cfg.confirm_bucket) % NoPad(obj->link.subscribe_cfg.confirm_object);
        break;
      case BucketLinkOp::kHistory:
        ctx % obj->import_history;
        break;
      case BucketLinkOp::kListPartLinks:
        ctx % obj->page_number % obj->page_size;
        if (obj->feature_flags & kWithSearchKey) ctx % NoPad(obj->search_key);
        break;
    }
  }

  BucketLinkOp op;
  BucketLink link;
  // History: true asks for the import history, false for the export one.
  bool import_history = false;
  // ListPartLinks: pages count from 1.
  uint16_t page_number = 0;
  uint16_t page_size = 0;
  std::string search_key;
};

class BucketLinkOpRespMsg : public NetMessageEncDec<BucketLinkOpRespMsg> {
 public:
  static constexpr uint16_t kType = 2184;
  static constexpr uint16_t kWithHistory = 0x02;
  static constexpr uint16_t kWithTotal = 0x10;

  BucketLinkOpRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kWithHistory | kWithTotal; }
  // "(link={} err={} msg='{}' links={})", err as the number received.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->link_id % obj->result % NoPad(obj->message_text) % obj->links;
    if (obj->feature_flags & kWithHistory) ctx % Coll(obj->history);
    if (obj->feature_flags & kWithTotal) ctx % obj->total;
  }

  // CreateLink: the id the management server gave the new link.
  uint32_t link_id = 0;
  // A Linux error number, 0 for success.
  int32_t result = 0;
  std::string message_text;
  std::map<uint32_t, BucketLink> links;
  std::deque<LinkHistory> history;
  // Kept when the answer carries none.
  uint32_t total = 0;
};

}  // namespace s3link
