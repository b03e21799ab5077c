// Rewriting one key of the configuration file in place of the operator's
// editor: the file's other lines, comments and layout stay as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/config/AbstractConfig.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StorageTk.h"

namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The whole file at `path` and its status; false when it cannot be opened,
// examined or read (a directory opens but does not read).
bool ReadConfigFile(const std::string& path, std::string& text, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &st) == 0;
  char buffer[4096];
  while (ok) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}

// Every line of `text` through ReplaceValue, each ended by a line feed (also
// a last line that had none), then "key = value" when no line set the key.
std::string RewriteText(const std::string& text, const std::string& key, const std::string& value) {
  std::string out;
  out.reserve(text.size() + key.size() + value.size() + 8);
  bool replaced = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += AbstractConfig::ReplaceValue(text.substr(start, end - start), key, value, replaced);
    out += '\n';
    start = end + 1;
  }
  if (!replaced) out += key + " = " + value + "\n";
  return out;
}

std::string SystemText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::string AbstractConfig::ReplaceValue(const std::string& line, const std::string& key, const std::string& value,
                                         bool& replaced) {
  if (line.compare(0, key.size(), key) != 0) return line;
  size_t eq = key.size();
  while (eq < line.size() && line[eq] == ' ') eq++;
  if (eq >= line.size() || line[eq] != '=') return line;

  size_t start = eq + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '#')) start++;
  size_t end = start;
  while (end < line.size() && line[end] != ' ' && line[end] != '#') end++;

  replaced = true;
  return line.substr(0, eq + 1) + " " + value + line.substr(end);
}

void AbstractConfig::SaveChangeToFile(const std::string& key, const std::string& value,
                                      const TempFileOps& ops) const {
  // A line break would end the setting early and let the rest of the text
  // become a setting of its own at the next start.
  if (HasLineBreak(key) || HasLineBreak(value))
    throw InvalidConfigException("Failed to save config key '" + MaskSecretsInKey(logdetail::EscapeControl(key)) +
                                 "': a key or value must not hold a line break");

  const std::string path = cfg_file.Val();
  const std::string tmp = path + ".tmpfile";
  const std::string open_error = "Failed to open map file: " + path;

  std::string text;
  struct stat st {};
  if (path.empty() || !ReadConfigFile(path, text, st)) throw InvalidConfigException(open_error);
  const std::string new_text = RewriteText(text, key, value);

  // The file may hold secrets: the copy starts no more open than the
  // original (the umask can only narrow it) and then gets its exact mode.
  const mode_t mode = st.st_mode & 07777;
  int fd = ops.create(tmp.c_str(), mode);
  if (fd < 0) throw InvalidConfigException(open_error);
  auto abandon = [&](int error) {
    ops.close(fd);
    ops.unlink(tmp.c_str());
    throw InvalidConfigException(SystemText("Failed to write " + tmp, error));
  };
  if (geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) abandon(errno);
  if (::fchmod(fd, mode) != 0) abandon(errno);
  if (int error = TempFileTk::WriteAll(ops, fd, new_text.data(), new_text.size()); error != 0) abandon(error);
  if (ops.fsync(fd) != 0) abandon(errno);
  if (ops.close(fd) != 0) {
    int error = errno;
    ops.unlink(tmp.c_str());
    throw InvalidConfigException(SystemText("Failed to write " + tmp, error));
  }

  if (ops.rename(tmp.c_str(), path.c_str()) != 0)
    throw InvalidConfigException(SystemText("Failed to rename " + tmp + " to " + path, errno));

  const std::string dir = StorageTk::GetPathDirname(path);
  int dir_fd = ops.open_dir(dir.c_str());
  if (dir_fd < 0) throw InvalidConfigException(SystemText("Failed to sync directory " + dir, errno));
  if (ops.fsync(dir_fd) != 0) {
    int error = errno;
    ops.close(dir_fd);
    throw InvalidConfigException(SystemText("Failed to sync directory " + dir, error));
  }
  ops.close(dir_fd);
}
