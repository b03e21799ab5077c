// EntryInfoFuse: a small FUSE file system standing in for a client mount.
// Its root holds a directory "dir" and a file "file"; the root and "dir"
// answer the client's entry-information ioctl with the records the file
// system was given, laid out byte by byte as the client lays them out;
// every other ioctl, and "file", answer ENOTTY.
//
// Mount() needs a mount namespace in which the caller may mount FUSE (root
// of its user namespace); the requests are served on a thread of its own
// until Unmount() or destruction.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

struct fuse_session;

class EntryInfoFuse {
 public:
  struct Entry {
    uint32_t owner_id = 0;
    std::string parent_entry_id;  // at most 27 characters
    std::string entry_id;         // at most 27 characters
    uint32_t entry_type = 0;
    uint32_t feature_flags = 0;
  };

  EntryInfoFuse(Entry root, Entry dir) : root_(std::move(root)), dir_(std::move(dir)) {}
  ~EntryInfoFuse() { Unmount(); }
  EntryInfoFuse(const EntryInfoFuse&) = delete;
  EntryInfoFuse& operator=(const EntryInfoFuse&) = delete;

  // Mounts the file system at `mount_point` with `source` as the source
  // text of the mount and starts serving. 0, or the errno of the step that
  // failed with that step in `why`.
  int Mount(const std::string& mount_point, const std::string& source, std::string& why);
  // Detaches the mount, which ends the serving thread, and joins it.
  void Unmount();

  // For the request handlers.
  const Entry* EntryOf(uint64_t inode) const;

 private:
  const Entry root_;
  const Entry dir_;
  std::string mount_point_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
};
