// SetAttrWork: changes the permission bits, owner, group and time stamps of
// one entry named by a path. Resolves the path to the entry and its owner
// metadata node, checks which attributes were given and sends one
// SetAttrMsg to the owner. Built by the SetAttr service; the outcome is in
// the response's ResMes, the error slot is left at 0.
//
// Threading: as EntryWork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "namespace/EntryWork.h"
#include "nodes/AbstractNodeMap.h"
#include "proto/setattr.pb.h"

class EntryInfo;

// What a SetAttr request asks for. kUnset ids and modes leave the attribute
// alone; a time with either of its two fields at -1 is not given.
struct SetAttrArgs {
  static constexpr uint32_t kUnset = 4294967295u;

  bool use_absolute_path = false;
  std::string path;
  // Octal digits; empty: the mode is not given.
  std::string access_mode;
  uint32_t uid = kUnset;
  uint32_t gid = kUnset;
  int64_t mtime_secs = -1;
  int64_t mtime_nano = -1;
  int64_t atime_secs = -1;
  int64_t atime_nano = -1;
};

class SetAttrWork : public EntryWork {
 public:
  // valid-attribute bits, as SetAttrMsg carries them.
  static constexpr uint32_t kValidMode = 0x01;
  static constexpr uint32_t kValidUid = 0x02;
  static constexpr uint32_t kValidGid = 0x04;
  static constexpr uint32_t kValidMtime = 0x08;
  static constexpr uint32_t kValidAtime = 0x10;

  SetAttrWork(const WorkEnv& env, PaskAgent::SetAttrResponse* response, LormErr* err, SynchronizedCounter* counter,
              SetAttrArgs args)
      : EntryWork(env, err, counter), response_(response), args_(std::move(args)) {}

  // The mode an access_mode text asks for: read as octal the way the C
  // library's "%o" reads it ("-1" gives kUnset, a text without a leading
  // octal number 0); the empty text gives kUnset (not given).
  static uint32_t ModeOf(const std::string& access_mode);
  // The valid-attribute bits of a request with `mode`; none when the
  // request is invalid (nothing to change, a negative time, or a mode with
  // bits above 0777).
  static std::optional<uint32_t> ValidBits(const SetAttrArgs& args, uint32_t mode);

 private:
  void Run() override;
  PaskAgent::ResMes* Result() override { return response_->mutable_result(); }
  void Execute(EntryInfo& entry, Node& owner, uint32_t valid, uint32_t mode);

  PaskAgent::SetAttrResponse* const response_;
  const SetAttrArgs args_;
};
