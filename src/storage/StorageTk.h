// storage::StorageTk: the storage-server side of StorageTk. On top of the
// toolkit's layout functions (which it inherits, so storage code names one
// class) it works on the local file systems that hold storage targets:
// directory paths and the hash-directory tree of a target, removal of
// directory chains and trees, filtered directory reading, a target's
// capacity with its override files, the mount holding a path; and the
// small files a storage server keeps in a target and its working directory:
// the lock and PID files, the format file, the target name, numeric id
// files, the sessions marker and the disk-probe files.
//
// The directory, capacity and mount functions report through their results
// and never log or throw (InitHashPaths throws, being part of a target's
// set-up). The lock and PID functions write their complaints to standard
// error, as they run before logging exists; the format, name and id
// functions throw InvalidConfigException; the direct-I/O probe answers error
// numbers and logs at WARN on the general topic.
//
// Threading: no locks; any thread. idCounter is advanced atomically. The
// flock locks are advisory and exclude other open descriptions of the lock
// file, in this process or another.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <string>
#include <utility>

#include <sys/statfs.h>
#include <sys/types.h>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StorageTk.h"

namespace storage {

// What the capacity, mount and probe functions ask of the platform.
// System() is the real one; tests replace single members.
struct StorageTkOps {
  std::function<int(const char* path, struct statfs* out)> statfs;
  std::function<uid_t()> effective_user;
  // The mount table FindMountForPath reads.
  std::string mounts_table;
  // Memory aligned for direct I/O, released with free(); null when none.
  std::function<void*(size_t alignment, size_t size)> aligned_alloc;
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<ssize_t(int fd, void* data, size_t size)> read;

  static const StorageTkOps& System();
};

// One line of a mount table.
struct Mount {
  std::string device;
  std::string mount_point;
  std::string type;
};

class StorageTk : public ::StorageTk {
 public:
  // The type number statfs gives btrfs, which reports its free space for
  // every user alike.
  static constexpr int64_t kBtrfsMagic = 0x9123683E;
  // Entries of this name are internal to a target and skipped by the
  // filtered readers.
  static constexpr const char* kFsIdsDirName = "#fSiDs#";

  // Counter of the generated target names: the start time in seconds in the
  // upper 32 bits, a sequence number in the lower ones.
  static std::atomic<uint64_t> idCounter;

  // Directories.

  // Creates every missing directory of `path` (all but the last component
  // with `excludeLastElement`) with the mode behind `inMode` (0755 when
  // null, as filtered by the umask). A directory that exists already is
  // accepted; when the last one did, it gets the mode. False when a level
  // exists but is no directory or cannot be made; false for the empty path
  // with `excludeLastElement`, true without.
  [[nodiscard]] static bool CreatePathOnDisk(const Path& path, bool excludeLastElement, unsigned* inMode);
  // The same relative to the open directory `dirFD`; here every level that
  // exists already gets the mode.
  [[nodiscard]] static bool CreatePathOnDisk(int dirFD, const Path& path, bool excludeLastElement, unsigned* inMode);
  // Creates basePath/<i>/<j> for i below numLevel1 and j below numLevel2,
  // names in upper-case hexadecimal, unless the last of them exists (it
  // stands for a complete tree). Throws InvalidConfigException "Unable to
  // create subdir: <path>"; directories made before stay.
  static void InitHashPaths(const Path& basePath, int numLevel1, int numLevel2);
  // Removes the directories of `path` from the deepest up, keeping the first
  // `keepDepth` levels. A missing directory counts as removed; any other
  // failure answers false and leaves the shallower levels. The empty path
  // answers true and removes nothing.
  [[nodiscard]] static bool RmDirsFromDisk(const Path& path, unsigned keepDepth);
  // Removes a whole tree, its top included, depth first without following
  // symbolic links (a link is removed, never what it points to). False at
  // the first failure.
  [[nodiscard]] static bool RmDirRec(const std::string& path);
  // One rename of `from` to `to`.
  [[nodiscard]] static bool RenameDirRec(const std::string& from, const std::string& to);

  // Directory reading. A null entry with errno 0 is the end of the
  // directory; with errno set, a read error.

  // The next entry that is not ".", ".." or "#fSiDs#".
  static struct dirent* ReaddirFiltered(DIR* dir);
  static struct dirent* ReaddirFilteredEx(DIR* dir, bool filterDots, bool filterFSIDsDir);
  // Appends every name but "." and ".." in directory order. DontExist when
  // the directory cannot be opened; otherwise the LormErr of the last read's
  // error number (OK after a complete read).
  [[nodiscard]] static LormErr ReadDirFiltered(const char* path, std::list<std::string>* outNames);

  // Capacity. A failing statfs answers false and leaves the outputs alone.

  // Total bytes of the file system holding `path`.
  [[nodiscard]] static bool OssCapacity(std::string path, uint64_t* outCapacity,
                                        const StorageTkOps& ops = StorageTkOps::System());
  // Total and free bytes, total and free inodes. Root counts the blocks
  // reserved for it as free, other users only the available ones; btrfs
  // answers its available blocks to everyone.
  [[nodiscard]] static bool StatOsdPath(std::string path, int64_t* outSizeTotal, int64_t* outSizeFree,
                                        int64_t* outInodesTotal, int64_t* outInodesFree,
                                        const StorageTkOps& ops = StorageTkOps::System());
  // The same for "/" (absolute paths only) and every component followed by
  // "/", the last one left out with `excludeLastElement`.
  [[nodiscard]] static bool StatOsdPath(const Path& path, bool excludeLastElement, int64_t* outSizeTotal,
                                        int64_t* outSizeFree, int64_t* outInodesTotal, int64_t* outInodesFree,
                                        const StorageTkOps& ops = StorageTkOps::System());
  // Replaces the free bytes by the size in the first line of
  // <path>/free_space.override and the free inodes by the number in
  // <path>/free_inodes.override (comment and empty lines skipped). True when
  // either was applied. An override file that cannot be read counts as
  // absent.
  [[nodiscard]] static bool StatOsdPathOverride(std::string path, int64_t* outSizeFree, int64_t* outInodesFree);

  // Mounts.

  // The mount of the table whose mount point is the longest component-wise
  // prefix of the absolute `path` (octal escapes of the table undone); among
  // equally long ones the later line. Not found for a relative path, or when
  // the table cannot be read to its end.
  static std::pair<bool, Mount> FindLongestMountedPrefix(const std::string& path, std::istream& mounts);
  // The same in the process's mount table for the resolved `path`; not found
  // when the path cannot be resolved or the table opened.
  static std::pair<bool, Mount> FindMountForPath(const std::string& path,
                                                 const StorageTkOps& ops = StorageTkOps::System());

  // Lock and PID files. Complaints go to standard error.

  // Opens (creating, mode 0664) and exclusively locks `path`, without
  // waiting; with `writePID` write-only and with the process id written.
  // The descriptor, holding the lock while open, or -1.
  static int CreateAndLockPIDFile(std::string path, bool writePID);
  // Replaces the file's content by the process id and "\n", then syncs it.
  [[nodiscard]] static bool UpdLockedPIDFile(int fd);
  // Releases the lock and closes the descriptor.
  static void UnlockPIDFile(int fd);
  // Creates `dir` with all parents and locks <dir>/lock; -1 when another
  // process holds it.
  static int WorkingDirLock(std::string dir);
  static void WorkingDirUnlock(int fd);

  // Format file: "version=<n>" and then "key=value" lines in key order.

  // Writes the format file through a temporary file; the map's own
  // "version" entry is left out. `extraEntries` may be null.
  [[nodiscard]] static bool WriteFormat(std::string dir, int version,
                                        const std::map<std::string, std::string>* extraEntries);
  // True without writing when the format file exists, else WriteFormat.
  [[nodiscard]] static bool CreateOsdFormatFile(std::string dir, int version,
                                                std::map<std::string, std::string>* extraEntries);
  static bool IsOssFormatFileExists(std::string dir);
  // Reads the format file (trimmed lines, "#" comments, "key" alone for an
  // empty value, the last of a key wins) into `outEntries`, "version"
  // included, and its version into `outVersion`. Throws
  // InvalidConfigException "format file <path> is empty" (also when it
  // cannot be opened), "format file <path> dont have version info" and
  // "Incompatible format <v> (required <min>-<max>)"; `outVersion` is set
  // before the range check.
  static void LoadOssFormatFile(std::string dir, int minVersion, int maxVersion, int& outVersion,
                                std::map<std::string, std::string>& outEntries);
  // Loads and, below maxVersion, rewrites the file at maxVersion keeping the
  // other entries (throws "Failed to update format!" when that fails). The
  // entries as read, with the old version.
  static std::map<std::string, std::string> LoadAndUpdOssFormatFile(std::string dir, int minVersion, int maxVersion);

  // Other target files.

  static bool IsSessionFileExists(const std::string& dir);
  // Create or truncate <dir>/.detector_dummy and <dir>/diskcheck; false when
  // they cannot be opened.
  [[nodiscard]] static bool CreateDetectDummyFile(const std::string& dir);
  [[nodiscard]] static bool CreateDiskCheckFile(std::string dir);
  // Writes `size` bytes to <dir>/.detector_dummy with direct I/O and reads
  // them back. `buffer`, when given, must meet the direct-I/O alignment;
  // when null, one aligned to 4096 is allocated. 0, or the error number of
  // the failing step: ENOMEM when no buffer could be had, EIO for a short
  // transfer that left no error number.
  static int DetectFileSystem(const std::string& dir, void* buffer, size_t size,
                              const StorageTkOps& ops = StorageTkOps::System());
  // The first line of <dir>/osdname into `outName` when there is one;
  // otherwise `outName` stays as it was.
  static void ReadOsdNameFile(std::string dir, std::string* outName);
  // The stored target name, or a new one (the counter's low half, the node
  // number as at least 4 and at most 5 hexadecimal digits, the counter's
  // high half) written to <dir>/osdname. Throws InvalidConfigException
  // "Unable to create file for storage osd ID <path>" when it cannot be
  // written.
  static void ReadOrCreateOsdNameFile(std::string dir, unsigned nodeNumID, std::string* outName);

  // Numeric id files: a decimal number on the first line (text after it
  // ignored).

  // (OK, the number), (DontExist, 0) for a missing file, (NoDataAvailable,
  // 0) for one without lines, (InvalidArgument, 0) when the first line does
  // not start with a number of type T. For uint16_t and uint32_t. An
  // existing file that cannot be read throws InvalidConfigException.
  template <typename T>
  static std::pair<LormErr, T> ReadNumFromFile(const std::string& dir, const std::string& fileName);
  // Writes `id` to a missing file; throws InvalidConfigException "Unable to
  // create file for storage osd ID <id>" when that fails and "storage osd
  // ID  mismatch" when the file holds anything but `id`.
  static void CreateNodeIDFile(std::string dir, std::string fileName, uint16_t id);
  // The number, or the fallback: 0, or the default pool id for a pool.
  static uint16_t ReadZoneIDFile(std::string dir, std::string fileName);
  static uint16_t ReadPoolIdFile(std::string dir, std::string fileName);
  static void ReadOsdIDFile(std::string dir, std::string fileName, uint16_t* outID);
  static void ReadNodeIDFile(std::string dir, std::string fileName, uint32_t* outID);

 private:
  // <dir>/<name>, joined as Path joins components.
  static std::string FileIn(const std::string& dir, const char* name);
  static bool Exists(const std::string& path);
  // The lines of a list file as ICommonConfig::LoadFileToStrings reads them;
  // none when it cannot be opened or read.
  static std::list<std::string> LinesOrNone(const std::string& path);
  static bool RmDirsRec(const Path& path, std::string text, unsigned depth, unsigned count, unsigned keepDepth);
};

}  // namespace storage
