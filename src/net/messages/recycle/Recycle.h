// The recycle-bin records as the management and metadata servers carry them:
// recycle::Recycle, one bin; recycle::RecycleKv, one recycled file as a
// metadata server lists it; recycle::RecycleCompare, the order of the keys
// of a listing's map.
//
// Record form of Recycle: codever, id, path (unpadded), active, expire_time,
// inode_used, space_used, threads -- 42 bytes plus the path. A record
// created by a map reader starts active with the expire time all ones.
// Record form of RecycleKv: see its field list; strings are unpadded, and
// `local_state` lives only in memory.
//
// Threading: plain values; the owner serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "net/msg/Fields.h"

namespace recycle {

struct Recycle {
  int32_t codever = 0;
  uint32_t id = 0;
  std::string path;
  bool active = true;
  int64_t expire_time = -1;
  int64_t inode_used = 0;
  int64_t space_used = 0;
  uint32_t threads = 0;

  // "(codever={} path={} active={} expire_time={} inode_used={}
  // space_used={} threads={})", active as true or false.
  std::string ToStr() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->codever % obj->id % NoPad(obj->path) % obj->active % obj->expire_time % obj->inode_used %
        obj->space_used % obj->threads;
  }

  bool operator==(const Recycle& other) const = default;
};

// Byte by byte; at the first differing byte a '/' sorts after every other
// byte, otherwise the bytes compare as signed 8-bit values; a key that is a
// prefix of the other sorts first.
struct RecycleCompare {
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RecycleKv {
  // The initial value of local_state.
  static constexpr uint8_t kInitialLocalState = 3;

  uint32_t aux_word1 = 0;
  // The file's entry id.
  std::string eid;
  std::string aux_text;
  uint32_t aux_word2 = 0;
  // When the file was recycled; a listing adds the bin's expire_time to show
  // when it expires.
  uint64_t recycled_time = 0;
  // Where the file was.
  std::string path;
  bool aux_flag = false;
  uint64_t size = 0;
  // The metadata node that holds the file.
  uint32_t owner_mds_id = 0;
  uint32_t aux_word3 = 0;
  uint32_t aux_word4 = 0;
  uint8_t aux_byte = 0;
  // Not on the wire.
  uint8_t local_state = kInitialLocalState;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->aux_word1 % NoPad(obj->eid) % NoPad(obj->aux_text) % obj->aux_word2 % obj->recycled_time %
        NoPad(obj->path) % obj->aux_flag % obj->size % obj->owner_mds_id % obj->aux_word3 % obj->aux_word4 %
        obj->aux_byte;
  }

  bool operator==(const RecycleKv& other) const = default;
};

// Bins by id; recycled files by key in RecycleCompare order.
using RecycleMap = std::map<uint32_t, Recycle>;
using RecycleKvMap = std::map<std::string, RecycleKv, RecycleCompare>;

}  // namespace recycle
