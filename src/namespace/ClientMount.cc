/*
 * Finds which client mount holds a host path by scanning the mount table line by line.
 * FindClientMount parses lines with ClientMountOf and tests each mount point with IsAtOrBelow;
 * GetClientMntPath and ConfineToClientMount build on it. The latter resolves the path first, so a
 * symbolic link is judged by its target.
 */
#include "namespace/ClientMount.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/toolkit/Path.h"

namespace {

// The value starting at `pos`: up to the next comma or white space.
std::string OptionValue(const std::string& line, size_t pos) {
  size_t end = line.find_first_of(", \t\n\r\f\v", pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace

bool ClientMountOf(const std::string& line, std::string& src, std::string& dest) {
  constexpr std::string_view kSrc = "mnt_src_path=";
  constexpr std::string_view kDest = "mnt_dest_path=";
  size_t at = 0;
  for (;; ++at) {
    at = line.find(kSrc, at);
    if (at == std::string::npos) return false;
    src = OptionValue(line, at + kSrc.size());
    // An empty value does not end the search; the loop steps on to a later occurrence of the
    // option.
    if (!src.empty()) break;
  }
  // Starting behind the source value means a destination option that precedes it is not
  // considered.
  size_t after = at + kSrc.size() + src.size();
  dest.clear();
  for (size_t pos = line.find(kDest, after); pos != std::string::npos; pos = line.find(kDest, pos + 1)) {
    std::string value = OptionValue(line, pos + kDest.size());
    if (!value.empty()) dest = value;
  }
  return !dest.empty();
}

bool IsAtOrBelow(const std::string& path, const std::string& dir) {
  if (path.compare(0, dir.size(), dir) != 0) return false;
  // For dir "/mnt/a", the path "/mnt/ab" passes the prefix test, but path[6] is 'b', so it is
  // refused.
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::optional<ClientMount> FindClientMount(const std::string& path, const std::string& mounts_file) {
  std::ifstream mounts(mounts_file);
  if (!mounts) return std::nullopt;
  const std::string normalised = Path(path).pathStr();
  std::optional<ClientMount> found;
  std::string line;
  // Scratch for the parser, which may overwrite src even on a line it rejects; found changes only
  // on a match.
  ClientMount mount;
  while (std::getline(mounts, line)) {
    if (!ClientMountOf(line, mount.src, mount.dest)) continue;
    if (IsAtOrBelow(normalised, Path(mount.dest).pathStr())) found = mount;
  }
  return found;
}

bool GetClientMntPath(const std::string& path, std::string& src, std::string& dest, const std::string& mounts_file) {
  std::optional<ClientMount> mount = FindClientMount(path, mounts_file);
  if (!mount) return false;
  src = std::move(mount->src);
  dest = std::move(mount->dest);
  return true;
}

Result<ConfinedPath> ConfineToClientMount(const std::string& path, const std::string& mounts_file) {
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return Result<ConfinedPath>::Fail(LormErr_InvalidArgument, std::strerror(errno));
  ConfinedPath confined{real.get(), {}};
  std::optional<ClientMount> mount = FindClientMount(confined.resolved, mounts_file);
  if (!mount) return Result<ConfinedPath>::Fail(LormErr_InvalidArgument, "not below a client mount point");
  confined.mount = std::move(*mount);
  return confined;
}
