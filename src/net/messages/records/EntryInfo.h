// EntryInfo: one file-system entry and the metadata server (or mirror group)
// that owns it, as namespace requests and answers carry it; and
// EntryInfoWithDepth, the same with the path depth at which the owner found
// it.
//
// Wire form: entry_type, feature_flags, the three ids and name as padded
// strings, owner_id, then two reserved bytes (written 0, skipped when read;
// they must be present). Type and flags lead although owner_id is declared
// first.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

class EntryInfo {
 public:
  // entry_type values; code that needs a directory tests for kTypeDirectory.
  static constexpr uint32_t kTypeInvalid = 0;
  static constexpr uint32_t kTypeDirectory = 1;
  static constexpr uint32_t kTypeRegular = 2;
  static constexpr uint32_t kTypeSymlink = 3;
  static constexpr uint32_t kTypeBlockDev = 4;
  static constexpr uint32_t kTypeCharDev = 5;
  static constexpr uint32_t kTypeFifo = 6;
  static constexpr uint32_t kTypeSocket = 7;

  // feature_flags bits with a letter in the log form; other bits are carried
  // unchanged.
  static constexpr uint32_t kFlagI = 0x1;
  // owner_id is a mirror group id: the owner is the group's primary, found
  // under the low 16 bits of owner_id.
  static constexpr uint32_t kFlagMirrored = 0x2;
  static constexpr uint32_t kFlagU = 0x4;

  EntryInfo() = default;
  EntryInfo(const EntryInfo&) = default;
  EntryInfo& operator=(const EntryInfo&) = default;
  virtual ~EntryInfo() = default;

  bool IsMirrored() const { return (feature_flags & kFlagMirrored) != 0; }

  // "(owner={} peid={} eid={} f={} type={}{})", the last part the letters of
  // the set bits among i, m and u.
  std::string str() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->entry_type % obj->feature_flags % Pad4(obj->parent_entry_id) % Pad4(obj->entry_id) %
        Pad4(obj->file_name) % obj->owner_id % ZeroFill(2);
  }

  bool operator==(const EntryInfo& other) const = default;

  uint32_t owner_id = 0;
  std::string parent_entry_id;
  std::string entry_id;
  std::string file_name;
  uint32_t entry_type = kTypeInvalid;
  uint32_t feature_flags = 0;
};

class EntryInfoWithDepth : public EntryInfo {
 public:
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    EntryInfo::Encode(obj, ctx);
    ctx % obj->depth;
  }

  bool operator==(const EntryInfoWithDepth& other) const = default;

  uint32_t depth = 0;
};
