#include "namespace/OpsHelper.h"

#include "common/toolkit/Path.h"
#include "common/toolkit/StorageTk.h"
#include "namespace/ClientMount.h"

namespace {

// The path inside the file system of `confined`, a resolved host path.
std::string Translate(const ConfinedPath& confined) {
  const std::string host = Path(confined.resolved).pathStr();
  const std::string rest = host.substr(Path(confined.mount.dest).pathStr().size());
  // A mount of the whole file system has the source "/", normalised to "".
  return Path(confined.mount.src).pathStr() + rest;
}

}  // namespace

std::string OpsHelper::GetLormFullPath(const std::string& path, bool mounted, bool parent,
                                       const ClientMountEnv& env) {
  if (!mounted) return Path(path).pathStr();
  if (!parent) {
    Result<ConfinedPath> confined = ConfineToClientMount(path, env.mounts_file);
    return confined ? Translate(*confined) : std::string();
  }
  const Path normalised(path);
  const std::string name = normalised.back();
  if (name.empty() || name == "." || name == "..") return {};
  Result<ConfinedPath> dir = ConfineToClientMount(StorageTk::GetPathDirname(normalised.pathStr()), env.mounts_file);
  if (!dir) return {};
  return Translate(*dir) + "/" + name;
}
