// MkDirWork: makes one directory, named by its path inside the file system
// or by a host path on a client mount: resolves the parent directory to its
// entry and owner metadata node, checks the preferred owners the request
// names and sends one MkDirMsg to the parent's owner. The MKDIR event names
// the directory as the file system names it.
//
// Writes the answer into the response's ResMes (made when missing). The
// request is not retried.
//
// Threading: as NamespaceWork.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/toolkit/Path.h"
#include "namespace/NamespaceWork.h"
#include "proto/mkdir.pb.h"

class EntryInfo;
class Node;

class MkDirWork : public NamespaceWork {
 public:
  // Message feature flags: an agent request with its event, and with the
  // case-folding byte.
  static constexpr uint16_t kFlags = 0x44;
  static constexpr uint16_t kCasefoldFlags = 0x64;

  struct DirSettings {
    uint32_t uid = 0;
    uint32_t gid = 0;
    // The directory type bits and the permission bits.
    uint32_t mode = 0;
    bool not_use_mirror = false;
    bool casefold = false;
    std::unique_ptr<std::list<uint16_t>> preferred;
    std::unique_ptr<Path> path;
    bool use_absolute_path = false;
  };

  MkDirWork(PaskAgent::MkDirResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
            bool use_absolute_path, std::string path, std::string prefer_mds, std::string access_mode, uint64_t uid,
            uint64_t gid, bool not_use_mirror, bool casefold);

  // False (logged) when the request is unusable: an empty path, or one of
  // slashes only.
  bool InitDirSettings(DirSettings* settings);
  static void FreeDirSettings(DirSettings* settings);

 private:
  void Run() override;
  void Fail(const std::string& text) override;
  // True when every preferred id names a known node or, under a mirrored
  // parent, a known mirror group; each bad id is logged.
  bool CheckPreferred(const EntryInfo& parent, const DirSettings& settings);
  // True when the directory was made; otherwise the failure is in the
  // result.
  bool Communicate(Node& owner, EntryInfo* parent, DirSettings* settings);
  void SetResult(LormErr code, const std::string& text);

  PaskAgent::MkDirResponse* const response_;
  PaskAgent::ResMes* result_ = nullptr;
  const bool use_absolute_path_;
  const std::string path_;
  const std::string prefer_mds_;
  const std::string access_mode_;
  const uint64_t uid_;
  const uint64_t gid_;
  const bool not_use_mirror_;
  const bool casefold_;
};
