// Message classes of the tests: one per frame and field kind, listed in
// TestMessages.def the way the catalogue lists its classes.
#pragma once

#include <array>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/msg/AcknowledgeableMsg.h"
#include "net/msg/MirroredMessageBase.h"
#include "net/msg/NetMessageEncDec.h"

namespace testmsg {

// A record with both string paddings and an 8-byte record alignment.
struct Record {
  uint8_t kind = 0;
  std::string name;
  uint64_t size = 0;
  std::string tag;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    PadFieldTo<Ctx> pad(ctx, 8);
    ctx % obj->kind % Pad4(obj->name) % obj->size % NoPad(obj->tag);
  }
};

// A record whose layout takes a format: bit 1 adds a second word.
struct FmtRecord {
  uint32_t first = 0;
  uint32_t second = 0;

  template <typename This, typename Ctx>
  static void EncodeFmt(unsigned format, This obj, Ctx& ctx) {
    ctx % obj->first;
    if (format & 1) ctx % obj->second;
  }
};

// A request whose optional part depends on its own feature flag.
class PagedRequestMsg : public NetMessageEncDec<PagedRequestMsg> {
 public:
  static constexpr uint16_t kPaged = 0x10;
  PagedRequestMsg() : NetMessageEncDec(1017) {}
  uint16_t GetFeatureMask() const override { return 0x3FF; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->node_type;
    if (obj->feature_flags & kPaged) ctx % obj->offset % obj->max_count;
  }

  uint32_t node_type = 0;
  uint32_t offset = 0;
  uint32_t max_count = 0;
};

// The control answer's layout: an int32 code and an unpadded text view.
class IntStringMsg : public NetMessageEncDec<IntStringMsg> {
 public:
  explicit IntStringMsg(uint16_t type = 4009) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int_value % NoPad(obj->text_value);
  }

  int32_t int_value = 0;
  StrView text_value;
};

enum class Color : int32_t { kRed = 1, kBlue = 2 };

// Every field kind at once.
class KitchenSinkRespMsg : public NetMessageEncDec<KitchenSinkRespMsg> {
 public:
  KitchenSinkRespMsg() : NetMessageEncDec(1018) {}
  uint16_t GetFeatureMask() const override { return 0x03; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->flag % obj->small % obj->wide % obj->color % obj->signed_value % Pad4(obj->owned)
        % NoPad(obj->view) % RawBlock(obj->raw) % ZeroFill(3) % obj->record % Coll(obj->ids)
        % Counted(obj->samples) % Coll(obj->shared) % obj->names % obj->name_set % obj->by_id % obj->by_name
        % obj->nested % obj->bits % CollAs(obj->formatted, 1u) % WithFmt(1u, obj->single);
    if (obj->feature_flags & 0x01) ctx % Coll(obj->small_list);
    if (obj->feature_flags & 0x02) ctx % Counted(obj->wide_list);
  }

  bool flag = false;
  uint8_t small = 0;
  uint64_t wide = 0;
  Color color = Color::kRed;
  int32_t signed_value = 0;
  std::string owned;
  StrView view;
  std::array<char, 6> raw{};
  Record record;
  std::vector<uint32_t> ids;
  std::list<Record> samples;
  std::deque<std::shared_ptr<Record>> shared;
  std::vector<std::string> names;
  std::set<std::string> name_set;
  std::map<uint32_t, Record> by_id;
  std::map<std::string, uint32_t> by_name;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> nested;
  BitStore bits;
  std::vector<FmtRecord> formatted;
  FmtRecord single;
  std::list<uint16_t> small_list;
  std::vector<uint64_t> wide_list;
};

// A mirroring-capable request.
class MirroredMkMsg : public MirroredMessageBase<MirroredMkMsg> {
 public:
  MirroredMkMsg() : MirroredMessageBase(2001) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->mode % Pad4(obj->path);
  }

  int32_t mode = 0;
  std::string path;
};

// An acknowledgeable message that places its ack id first.
class AckedMsg : public AcknowledgeableMsgEncDec<AckedMsg> {
 public:
  AckedMsg() : AcknowledgeableMsgEncDec(1045) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Pad4(obj->ack_id) % obj->group;
  }

  uint16_t group = 0;
};

// A message whose every field is conditional: its payload may be empty.
class OptionalOnlyMsg : public NetMessageEncDec<OptionalOnlyMsg> {
 public:
  OptionalOnlyMsg() : NetMessageEncDec(1115) {}
  uint16_t GetFeatureMask() const override { return 0x01; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if (obj->feature_flags & 0x01) ctx % obj->version;
  }

  uint64_t version = 0;
};

}  // namespace testmsg
