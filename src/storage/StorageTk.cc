// The directory, capacity and mount functions of storage::StorageTk; the
// target files are in StorageTkFiles.cc.
#include "storage/StorageTk.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <sys/stat.h>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/ErrnoToLormErr.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"

namespace storage {

namespace {

constexpr unsigned kDefaultDirMode = 0755;
// Descriptors nftw may hold open while it walks a tree.
constexpr int kRmDirRecMaxFds = 10;

unsigned ModeOf(const unsigned* inMode) {
  return inMode ? *inMode : kDefaultDirMode;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The number of levels to create, or false for the empty path without its
// last element.
bool LevelsOf(const Path& path, bool excludeLastElement, size_t& levels) {
  // Without this check 0 - 1 would wrap to a huge size_t and the callers' loops would index far
  // past the path.
  if (excludeLastElement && path.size() == 0) return false;
  levels = path.size() - (excludeLastElement ? 1 : 0);
  return true;
}

// An existing level of the descriptor form: must be a directory; it gets
// the mode. O_DIRECTORY refuses anything else at once, so a FIFO in the way
// cannot block the open.
bool ChmodExistingAt(int dirFD, const std::string& text, unsigned mode) {
  int fd = ::openat(dirFD, text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (ok) ::fchmod(fd, mode);
  ::close(fd);
  return ok;
}

// The nftw callback of RmDirRec. With FTW_DEPTH a directory arrives as FTW_DP, after its contents,
// so rmdir finds it empty; a symbolic link arrives as a non-directory type and is unlinked. A
// nonzero result stops the walk and becomes nftw's own result.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  const bool is_dir = type == FTW_DP || type == FTW_D || type == FTW_DNR;
  return (is_dir ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

// The entry returned belongs to `dir` and may be overwritten by the next read of the same stream,
// so a caller that keeps the name has to copy it.
struct dirent* NextEntry(DIR* dir, bool filterDots, bool filterFSIDsDir) {
  while (true) {
    // readdir answers null at the end and on an error, and sets errno just for the error. Clearing
    // it before each read lets callers tell the two apart, whatever an earlier call left behind.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) return nullptr;
    const std::string name = entry->d_name;
    if (filterDots && (name == "." || name == "..")) continue;
    if (filterFSIDsDir && name == StorageTk::kFsIdsDirName) continue;
    return entry;
  }
}

// Undoes the octal escapes the kernel writes into mount points.
std::string UnescapeMountPoint(std::string text) {
  // The backslash comes last: the text \134040 stands for a literal \040, and undoing \134 first
  // would produce an escape that a later pass turned into a space.
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"\\040", " "}, {"\\011", "\t"}, {"\\012", "\n"}, {"\\134", "\\"}};
  for (const auto& [escaped, plain] : kEscapes) {
    const std::string from = escaped;
    // Resumes one past the replacement, so a decoded backslash is not read again: \134134 becomes
    // \134 and stays so.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + 1))
      text.replace(pos, from.size(), plain);
  }
  return text;
}

// Device, mount point and type: the texts up to the next single space each.
Mount ParseMountLine(const std::string& line) {
  Mount mount;
  std::string* fields[] = {&mount.device, &mount.mount_point, &mount.type};
  size_t start = 0;
  for (std::string* field : fields) {
    // A line with too few fields leaves the remaining ones empty. For "/dev/sda /mnt", 13
    // characters long, start goes from 0 to 9 and then to 14, past the end, and the type stays
    // empty.
    if (start > line.size()) break;
    size_t end = line.find(' ', start);
    *field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? line.size() + 1 : end + 1;
  }
  // Decoded after the split, as a decoded space would otherwise cut the mount point in two.
  mount.mount_point = UnescapeMountPoint(mount.mount_point);
  return mount;
}

}  // namespace

const StorageTkOps& StorageTkOps::System() {
  static const StorageTkOps kSystem{
      .statfs = [](const char* path, struct statfs* out) { return ::statfs(path, out); },
      .effective_user = [] { return ::geteuid(); },
      .mounts_table = "/proc/self/mounts",
      .aligned_alloc = [](size_t alignment, size_t size) -> void* {
        void* memory = nullptr;
        // posix_memalign returns its error number and need not leave the pointer null on failure,
        // so the return value decides.
        return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
      },
      .write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
      .read = [](int fd, void* data, size_t size) { return ::read(fd, data, size); },
  };
  return kSystem;
}

std::string StorageTk::FileIn(const std::string& dir, const char* name) {
  Path path(dir);
  path /= name;
  return path.pathStr();
}

bool StorageTk::Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::list<std::string> StorageTk::LinesOrNone(const std::string& path) {
  std::list<std::string> lines;
  try {
    ICommonConfig::LoadFileToStrings(path.c_str(), lines);
  } catch (const InvalidConfigException&) {
    // Drops the lines read before the failure, so a half-read file gives the same answer as a
    // missing one.
    lines.clear();
  }
  return lines;
}

// Works one level at a time: for /a/b/c it makes /a, /a/b and /a/b/c. Calling mkdir first and
// looking into EEXIST afterwards tolerates another process making the same directory in between.
bool StorageTk::CreatePathOnDisk(const Path& path, bool excludeLastElement, unsigned* inMode) {
  size_t levels = 0;
  if (!LevelsOf(path, excludeLastElement, levels)) return false;
  const unsigned mode = ModeOf(inMode);
  std::string text = path.isAbsolute() ? "/" : "";
  bool last_existed = false;
  for (size_t i = 0; i < levels; ++i) {
    text += path[i];
    last_existed = false;
    if (::mkdir(text.c_str(), mode) != 0) {
      if (errno != EEXIST || !IsDirectory(text)) return false;
      last_existed = true;
    }
    text += "/";
  }
  // Existing parents keep their mode; just the last level is changed. mkdir applies the umask and
  // chmod does not: 0777 under umask 022 gives 0755 for a new directory and 0777 for one that
  // existed.
  if (last_existed) ::chmod(text.c_str(), mode);
  return true;
}

bool StorageTk::CreatePathOnDisk(int dirFD, const Path& path, bool excludeLastElement, unsigned* inMode) {
  size_t levels = 0;
  if (!LevelsOf(path, excludeLastElement, levels)) return false;
  const unsigned mode = ModeOf(inMode);
  std::string text = path.isAbsolute() ? "/" : "";
  for (size_t i = 0; i < levels; ++i) {
    text += path[i];
    if (::mkdirat(dirFD, text.c_str(), mode) != 0) {
      if (errno != EEXIST || !ChmodExistingAt(dirFD, text, mode)) return false;
    }
    text += "/";
  }
  return true;
}

void StorageTk::InitHashPaths(const Path& basePath, int numLevel1, int numLevel2) {
  auto below = [&](const Path& parent, int number) {
    Path child = parent;
    child /= StringTk::UIntToHexStr(static_cast<unsigned>(number)).c_str();
    return child;
  };
  // The loops below run in ascending order, so the last leaf is made last and its presence shows
  // that they ran through. With 16 and 16 it is basePath/F/F. A numLevel1 of zero or less creates
  // nothing.
  if (numLevel1 <= 0 || Exists(below(below(basePath, numLevel1 - 1), numLevel2 - 1).pathStr())) return;
  unsigned mode = kDefaultDirMode;
  auto create = [&](const Path& dir) {
    if (!CreatePathOnDisk(dir, false, &mode)) throw InvalidConfigException("Unable to create subdir: " + dir.pathStr());
  };
  for (int i = 0; i < numLevel1; ++i) {
    const Path level1 = below(basePath, i);
    create(level1);
    for (int j = 0; j < numLevel2; ++j) create(below(level1, j));
  }
}

bool StorageTk::RmDirsFromDisk(const Path& path, unsigned keepDepth) {
  if (path.size() == 0) return true;
  return RmDirsRec(path, path.isAbsolute() ? "/" : "", 1, static_cast<unsigned>(path.size()), keepDepth);
}

// Goes down to the deepest level first and removes on the way back. `depth` counts from 1, so
// path[depth - 1] is this level's name. For /a/b/c with keepDepth 1 it removes /a/b/c, then /a/b,
// and keeps /a.
bool StorageTk::RmDirsRec(const Path& path, std::string text, unsigned depth, unsigned count, unsigned keepDepth) {
  text += path[depth - 1];
  if (depth < count && !RmDirsRec(path, text + "/", depth + 1, count, keepDepth)) return false;
  if (depth <= keepDepth) return true;
  return ::rmdir(text.c_str()) == 0 || errno == ENOENT;
}

bool StorageTk::RmDirRec(const std::string& path) {
  return ::nftw(path.c_str(), RemoveEntry, kRmDirRecMaxFds, FTW_DEPTH | FTW_PHYS) == 0;
}

bool StorageTk::RenameDirRec(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

struct dirent* StorageTk::ReaddirFiltered(DIR* dir) {
  return NextEntry(dir, true, true);
}

struct dirent* StorageTk::ReaddirFilteredEx(DIR* dir, bool filterDots, bool filterFSIDsDir) {
  return NextEntry(dir, filterDots, filterFSIDsDir);
}

LormErr StorageTk::ReadDirFiltered(const char* path, std::list<std::string>* outNames) {
  DIR* dir = ::opendir(path);
  if (!dir) return LormErr_DontExist;
  while (struct dirent* entry = NextEntry(dir, true, false)) outNames->push_back(entry->d_name);
  // Saved before closedir, which may change errno. After a complete read NextEntry leaves 0 here,
  // which maps to OK.
  const int read_error = errno;
  ::closedir(dir);
  return ErrnoToLormErr(read_error);
}

bool StorageTk::OssCapacity(std::string path, uint64_t* outCapacity, const StorageTkOps& ops) {
  struct statfs st {};
  if (ops.statfs(path.c_str(), &st) != 0) return false;
  *outCapacity = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize);
  return true;
}

bool StorageTk::StatOsdPath(std::string path, int64_t* outSizeTotal, int64_t* outSizeFree, int64_t* outInodesTotal,
                            int64_t* outInodesFree, const StorageTkOps& ops) {
  struct statfs st {};
  if (ops.statfs(path.c_str(), &st) != 0) return false;
  // With f_bsize 4096, f_bfree 1000 and f_bavail 900 on a file system other than btrfs, root gets
  // 4096000 free bytes and other users get 3686400.
  const auto block_size = static_cast<int64_t>(st.f_bsize);
  // Root may fill the blocks reserved for it, so they count as free for it,
  // except on btrfs, whose free-block figure is no such reserve.
  const bool reserve_is_free = st.f_type != kBtrfsMagic && ops.effective_user() == 0;
  *outSizeTotal = static_cast<int64_t>(st.f_blocks) * block_size;
  *outSizeFree = static_cast<int64_t>(reserve_is_free ? st.f_bfree : st.f_bavail) * block_size;
  *outInodesTotal = static_cast<int64_t>(st.f_files);
  *outInodesFree = static_cast<int64_t>(st.f_ffree);
  return true;
}

bool StorageTk::StatOsdPath(const Path& path, bool excludeLastElement, int64_t* outSizeTotal, int64_t* outSizeFree,
                            int64_t* outInodesTotal, int64_t* outInodesFree, const StorageTkOps& ops) {
  size_t levels = path.size();
  if (excludeLastElement && levels > 0) --levels;
  std::string text = path.isAbsolute() ? "/" : "";
  for (size_t i = 0; i < levels; ++i) text += path[i] + "/";
  return StatOsdPath(text, outSizeTotal, outSizeFree, outInodesTotal, outInodesFree, ops);
}

// An output without a usable override keeps the caller's value, so this belongs after StatOsdPath,
// which would overwrite an override applied earlier.
bool StorageTk::StatOsdPathOverride(std::string path, int64_t* outSizeFree, int64_t* outInodesFree) {
  bool applied = false;
  // An unreadable override counts as absent: this answers through its
  // result, and a broken file must not stop a capacity report.
  auto apply = [&](const char* name, int64_t* out) {
    std::list<std::string> lines = LinesOrNone(FileIn(path, name));
    if (lines.empty()) return;
    *out = UnitTools::HumanStrToInt64(lines.front());
    applied = true;
  };
  apply("free_space.override", outSizeFree);
  apply("free_inodes.override", outInodesFree);
  return applied;
}

std::pair<bool, Mount> StorageTk::FindLongestMountedPrefix(const std::string& path, std::istream& mounts) {
  if (path.empty() || path[0] != '/') return {false, {}};
  bool found = false;
  Mount best;
  for (std::string line; std::getline(mounts, line);) {
    Mount mount = ParseMountLine(line);
    const std::string& point = mount.mount_point;
    // A line without a mount point (an empty one, say) names no mount.
    if (point.empty()) continue;
    if (point == path) return {true, mount};
    // The match must end at a component boundary: /mnt/a covers /mnt/a/x but not /mnt/ab. The root
    // mount point ends in a slash itself and passes by its last character.
    const bool is_prefix = point.size() < path.size() && path.compare(0, point.size(), point) == 0 &&
                           (point.back() == '/' || path[point.size()] == '/');
    // Equal length lets the later line win, as a later mount on the same point covers the earlier
    // one.
    if (is_prefix && (!found || point.size() >= best.mount_point.size())) {
      best = std::move(mount);
      found = true;
    }
  }
  // getline also stops on a read error. Without end of file a longer prefix may still be unread,
  // so no partial answer is given.
  if (!mounts.eof() || !found) return {false, {}};
  return {true, best};
}

std::pair<bool, Mount> StorageTk::FindMountForPath(const std::string& path, const StorageTkOps& ops) {
  // realpath resolves symbolic links and dot components, so the text comparison sees the real
  // location; it fails for a path that does not exist. It allocates its result with malloc, hence
  // free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return {false, {}};
  std::ifstream mounts(ops.mounts_table);
  if (!mounts.is_open()) return {false, {}};
  return FindLongestMountedPrefix(resolved.get(), mounts);
}

}  // namespace storage
