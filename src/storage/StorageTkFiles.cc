// The storage-target files of storage::StorageTk: lock and PID files, the
// format file, the target name, numeric id files and the disk probes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "clustermap/PoolStore.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/TempFileTk.h"
#include "storage/StorageTk.h"

namespace storage {

// Starting from the clock keeps the numbers of this run apart from those of a run begun in another
// second; the low half begins at 0 and grows by one per generated name.
std::atomic<uint64_t> StorageTk::idCounter{static_cast<uint64_t>(::time(nullptr)) << 32};

namespace {

// Direct I/O wants buffers aligned to the device's block; a page covers
// every block size in use.
constexpr size_t kDirectIoAlignment = 4096;

void Complain(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

std::string SysErr(int error_number) {
  return std::string("SysErr: ") + std::strerror(error_number);
}

// Creates or truncates a file and closes it again.
bool CreateEmpty(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// The file is opened without O_TRUNC, because another process may hold the lock at that point and
// its id must survive. O_CLOEXEC keeps the descriptor out of programs started by exec, where the
// lock could outlive this process.
int StorageTk::CreateAndLockPIDFile(std::string path, bool writePID) {
  int fd = ::open(path.c_str(), (writePID ? O_WRONLY : O_RDONLY) | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) {
    Complain("Unable to create/open working directory lock file: " + path + "; " + SysErr(errno));
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      Complain("Unable to lock PID file: " + path + " (already locked).\nCheck if service is already running.");
    } else {
      Complain("Unable to lock PID file: " + path + "; " + SysErr(err));
    }
    ::close(fd);
    return -1;
  }
  // Written only once the lock is held, so a second instance cannot replace the id of the running
  // one.
  if (writePID && !UpdLockedPIDFile(fd)) {
    Complain("Problem encountered during PID file update: " + path);
    UnlockPIDFile(fd);
    return -1;
  }
  return fd;
}

bool StorageTk::UpdLockedPIDFile(int fd) {
  // Emptied first, so that a shorter id leaves no old digits behind: 99 written over 12345 would
  // otherwise leave 45 on a second line.
  if (::ftruncate(fd, 0) != 0) {
    Complain("Unable to truncate PID file. FD: " + std::to_string(fd) + "; " + SysErr(errno));
    return false;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  // A short write sets no error number, and a stale one would then appear in the complaint.
  errno = 0;
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    Complain("Unable to write to PID file. FD: " + std::to_string(fd) + "; " + SysErr(errno));
    return false;
  }
  ::fsync(fd);
  return true;
}

// The file itself stays on disk: the lock, not the file's existence, tells whether it is in use.
void StorageTk::UnlockPIDFile(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

int StorageTk::WorkingDirLock(std::string dir) {
  if (!CreatePathOnDisk(Path(dir), false, nullptr)) {
    Complain("Unable to create working directory: " + dir + "; " + SysErr(errno));
    return -1;
  }
  // No process id is written here, so the lock file's content is left alone and a read-only
  // descriptor is enough for flock.
  int fd = CreateAndLockPIDFile(FileIn(dir, "lock"), false);
  if (fd == -1) Complain("Unable to lock working directory. Check if the directory is already in use: " + dir);
  return fd;
}

void StorageTk::WorkingDirUnlock(int fd) {
  UnlockPIDFile(fd);
}

// The version line comes from the argument. A "version" entry of the map would add a second line
// which, as the last of a key wins on reading, would override the new number;
// LoadAndUpdOssFormatFile passes such a map.
bool StorageTk::WriteFormat(std::string dir, int version, const std::map<std::string, std::string>* extraEntries) {
  std::string text = "version=" + std::to_string(version) + "\n";
  if (extraEntries) {
    for (const auto& [key, value] : *extraEntries)
      if (key != "version") text += key + "=" + value + "\n";
  }
  return TempFileTk::WriteTmpAndMove(FileIn(dir, "format"), text) == LormErr_OK;
}

bool StorageTk::CreateOsdFormatFile(std::string dir, int version, std::map<std::string, std::string>* extraEntries) {
  return IsOssFormatFileExists(dir) || WriteFormat(dir, version, extraEntries);
}

bool StorageTk::IsOssFormatFileExists(std::string dir) {
  return Exists(FileIn(dir, "format"));
}

void StorageTk::LoadOssFormatFile(std::string dir, int minVersion, int maxVersion, int& outVersion,
                                  std::map<std::string, std::string>& outEntries) {
  const std::string path = FileIn(dir, "format");
  std::map<std::string, std::string> entries;
  for (const std::string& line : LinesOrNone(path)) {
    // Splits at the first equals sign, so a value may contain more of them: "a = b=c" gives the
    // key "a" and the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      entries[line] = "";
    } else {
      entries[StringTk::trim(line.substr(0, equals))] = StringTk::trim(line.substr(equals + 1));
    }
  }
  if (entries.empty()) throw InvalidConfigException(fmt::format("format file {} is empty", path));
  auto version = entries.find("version");
  if (version == entries.end())
    throw InvalidConfigException(fmt::format("format file {} dont have version info", path));
  outVersion = StringTk::StrToInt(version->second);
  if (outVersion > maxVersion || outVersion < minVersion)
    throw InvalidConfigException(
        fmt::format("Incompatible format {} (required {}-{})", outVersion, minVersion, maxVersion));
  // Reached only with a version in range, so `outEntries` is unchanged after an exception.
  outEntries = std::move(entries);
}

std::map<std::string, std::string> StorageTk::LoadAndUpdOssFormatFile(std::string dir, int minVersion, int maxVersion) {
  int version = 0;
  std::map<std::string, std::string> entries;
  LoadOssFormatFile(dir, minVersion, maxVersion, version, entries);
  // With a range of 1 to 3 and a file at 2, the file is rewritten at 3 while the returned map
  // still says 2, so the caller can see which version it came from.
  if (version < maxVersion && !WriteFormat(dir, maxVersion, &entries))
    throw InvalidConfigException("Failed to update format!");
  return entries;
}

bool StorageTk::IsSessionFileExists(const std::string& dir) {
  return Exists(FileIn(dir, "sessions"));
}

bool StorageTk::CreateDetectDummyFile(const std::string& dir) {
  return CreateEmpty(FileIn(dir, ".detector_dummy"));
}

bool StorageTk::CreateDiskCheckFile(std::string dir) {
  return CreateEmpty(FileIn(dir, "diskcheck"));
}

// Writes, rewinds and reads through one descriptor; the first failing step decides the result and
// skips the rest. The read lands in the same buffer, replacing its content, and 0 means that both
// transfers ran to full length.
int StorageTk::DetectFileSystem(const std::string& dir, void* buffer, size_t size, const StorageTkOps& ops) {
  const std::string path = FileIn(dir, ".detector_dummy");
  // There is no O_CREAT, so the file must exist already (CreateDetectDummyFile makes it), else the
  // result is ENOENT. A file system without direct I/O may refuse the open, and that error number
  // is returned as it is.
  int fd = ::open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    LOG(GENERAL, WARN, "Failed to open detect file path={} errno={}", path, err);
    return err;
  }
  // Stays null when the caller brings a buffer, so the free at the end releases only memory taken
  // here.
  void* allocated = nullptr;
  if (!buffer) {
    allocated = ops.aligned_alloc(kDirectIoAlignment, size);
    if (!allocated) {
      LOG(GENERAL, WARN, "Failed to allocate memeory for detect file path={}", path);
      ::close(fd);
      return ENOMEM;
    }
    buffer = allocated;
  }
  // A short transfer need not set an error number; it is still no success.
  auto failure = [](int err) { return err != 0 ? err : EIO; };
  int result = 0;
  // Cleared so that a short write, which sets no error number, reaches `failure` with 0 and
  // becomes EIO instead of a leftover number.
  errno = 0;
  ssize_t done = ops.write(fd, buffer, size);
  if (done != static_cast<ssize_t>(size)) {
    const int err = errno;
    LOG(GENERAL, WARN, "Failed to write detect file path={} ret={}, errno={}", path, done, err);
    result = failure(err);
  } else if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    LOG(GENERAL, WARN, "Failed to seek detect file path={} errno={}", path, err);
    result = failure(err);
  } else {
    errno = 0;
    done = ops.read(fd, buffer, size);
    if (done != static_cast<ssize_t>(size)) {
      const int err = errno;
      LOG(GENERAL, WARN, "Failed to read detect file path={} ret={} errno={}", path, done, err);
      result = failure(err);
    }
  }
  // A failed close is only logged; the result stays that of the transfers.
  if (::close(fd) != 0) LOG(GENERAL, WARN, "Failed to close detect file path={} errno={}", path, errno);
  ::free(allocated);
  return result;
}

void StorageTk::ReadOsdNameFile(std::string dir, std::string* outName) {
  const std::string path = FileIn(dir, "osdname");
  if (!Exists(path)) return;
  std::list<std::string> lines = LinesOrNone(path);
  if (!lines.empty()) *outName = lines.front();
}

void StorageTk::ReadOrCreateOsdNameFile(std::string dir, unsigned nodeNumID, std::string* outName) {
  std::string stored;
  ReadOsdNameFile(dir, &stored);
  if (!stored.empty()) {
    *outName = stored;
    return;
  }
  const uint64_t counter = idCounter.fetch_add(1);
  // Pads to four digits and keeps at most the first five: 26 gives 001A and 74565 gives 12345.
  const std::string node = fmt::format("{:04X}", nodeNumID).substr(0, 5);
  const std::string name = StringTk::UIntToHexStr(static_cast<uint32_t>(counter)) + node +
                           StringTk::UIntToHexStr(static_cast<uint32_t>(counter >> 32));
  const std::string path = FileIn(dir, "osdname");
  if (TempFileTk::WriteTmpAndMove(path, name + "\n") != LormErr_OK)
    throw InvalidConfigException("Unable to create file for storage osd ID " + path);
  *outName = name;
}

template <typename T>
std::pair<LormErr, T> StorageTk::ReadNumFromFile(const std::string& dir, const std::string& fileName) {
  const std::string path = FileIn(dir, fileName.c_str());
  // Checked first so that a missing file is an ordinary result, while an existing one that cannot
  // be read throws from LoadFileToStrings, which is called here without LinesOrNone.
  if (!Exists(path)) return {LormErr_DontExist, 0};
  std::list<std::string> lines;
  ICommonConfig::LoadFileToStrings(path.c_str(), lines);
  if (lines.empty()) return {LormErr_NoDataAvailable, 0};
  std::istringstream in(lines.front());
  T number = 0;
  // Extraction stops at the first character that is no digit and fails beyond the range of T: for
  // uint16_t, "12 abc" gives 12 and "70000" gives InvalidArgument.
  if (!(in >> number)) return {LormErr_InvalidArgument, 0};
  return {LormErr_OK, number};
}

// The template's body is in this source file, so the types that other sources use must be
// instantiated here; another T would not link.
template std::pair<LormErr, uint16_t> StorageTk::ReadNumFromFile<uint16_t>(const std::string&, const std::string&);
template std::pair<LormErr, uint32_t> StorageTk::ReadNumFromFile<uint32_t>(const std::string&, const std::string&);

void StorageTk::CreateNodeIDFile(std::string dir, std::string fileName, uint16_t id) {
  auto [err, stored] = ReadNumFromFile<uint16_t>(dir, fileName);
  if (err == LormErr_DontExist) {
    if (TempFileTk::WriteTmpAndMove(FileIn(dir, fileName.c_str()), std::to_string(id) + "\n") != LormErr_OK)
      throw InvalidConfigException("Unable to create file for storage osd ID " + std::to_string(id));
    return;
  }
  // An existing file is compared and left as it is. One that is empty or holds no number comes
  // back as 0 and so mismatches any nonzero id.
  if (stored != id) throw InvalidConfigException("storage osd ID  mismatch");
}

uint16_t StorageTk::ReadZoneIDFile(std::string dir, std::string fileName) {
  auto [err, id] = ReadNumFromFile<uint16_t>(dir, fileName);
  // The caller cannot tell a stored 0 from a missing, empty or unparsable file.
  return err == LormErr_OK ? id : 0;
}

uint16_t StorageTk::ReadPoolIdFile(std::string dir, std::string fileName) {
  auto [err, id] = ReadNumFromFile<uint16_t>(dir, fileName);
  return err == LormErr_OK ? id : PoolStore::DEFAULT_POOL_ID;
}

void StorageTk::ReadOsdIDFile(std::string dir, std::string fileName, uint16_t* outID) {
  auto [err, id] = ReadNumFromFile<uint16_t>(dir, fileName);
  *outID = err == LormErr_OK ? id : 0;
}

void StorageTk::ReadNodeIDFile(std::string dir, std::string fileName, uint32_t* outID) {
  // Read as uint32_t, so 70000, out of range for the uint16_t readers above, is accepted here.
  auto [err, id] = ReadNumFromFile<uint32_t>(dir, fileName);
  *outID = err == LormErr_OK ? id : 0;
}

}  // namespace storage
