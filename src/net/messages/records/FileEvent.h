// FileEvent: the operation a namespace request performs and, optionally, who
// asked for it.
//
// Wire form: type, path (unpadded), has_target as one byte, target_path only
// when has_target, then uid, gid, caller_info (unpadded) and pid only when
// type carries kCallerFields. What is absent on the wire keeps its value when
// read; what is absent by its switch is not written whatever it holds.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

struct FileEvent {
  // type values this system sends.
  static constexpr uint32_t kCreateFile = 4;
  static constexpr uint32_t kMkDir = 5;
  static constexpr uint32_t kUnlink = 9;
  static constexpr uint32_t kRename = 11;
  // type bit: the caller fields follow on the wire.
  static constexpr uint32_t kCallerFields = 0x10000;

  uint32_t type = 0;
  std::string path;
  bool has_target = false;
  std::string target_path;
  std::string uid;
  std::string gid;
  std::string caller_info;
  uint32_t pid = 0;

  // "(path={} pid={} uid={} gid={})"; type, target and caller_info are not
  // shown.
  std::string str() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->type % NoPad(obj->path) % obj->has_target;
    if (obj->has_target) ctx % NoPad(obj->target_path);
    if (obj->type & kCallerFields) ctx % NoPad(obj->uid) % NoPad(obj->gid) % NoPad(obj->caller_info) % obj->pid;
  }

  bool operator==(const FileEvent& other) const = default;
};
