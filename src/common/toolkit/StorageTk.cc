#include "common/toolkit/StorageTk.h"

#include <libgen.h>

#include <vector>

#include "common/toolkit/Assert.h"
#include "common/toolkit/StringTk.h"

namespace {

// Levels 2 and 3 of a chunk path come from T: the PathInfo entry id when it
// has at most 12 characters, else its last 8. Level 2 is T without its last
// 4 characters ("0" when nothing is left, all of T when T is shorter than
// 4); level 3 is the character 4 from the end of T ("0" when T is shorter).
struct HashLevels {
  std::string level2;
  std::string level3;
};

HashLevels LevelsOf(const std::string& parent_entry_id) {
  std::string t = parent_entry_id.size() <= 12 ? parent_entry_id : parent_entry_id.substr(parent_entry_id.size() - 8);
  if (t.size() < 4) return {t, "0"};
  std::string level2 = t.size() == 4 ? std::string("0") : t.substr(0, t.size() - 4);
  return {level2, t.substr(t.size() - 4, 1)};
}

// POSIX dirname and basename work on a writable copy.
template <typename Fn>
std::string OnCopy(const std::string& path, Fn fn) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  return fn(buffer.data());
}

}  // namespace

Result<std::tuple<std::string, std::string, std::string>> StorageTk::DivideEntryID(std::string id) {
  if (id.size() < 12)
    return Result<std::tuple<std::string, std::string, std::string>>::Fail(
        LormErr_InvalidArgument, "entry id shorter than 12 characters: " + id);
  size_t n = id.size();
  return std::make_tuple(id.substr(0, n - 12), id.substr(n - 12, 4), id.substr(n - 8));
}

std::string StorageTk::GetFileChunkPath(const PathInfo* info, std::string entryID) {
  HashLevels levels = LevelsOf(info->parent_entry_id);
  return StringTk::UIntToHexStr(info->id) + "/" + levels.level2 + "/" + levels.level3 + "/" +
         info->parent_entry_id + "/" + entryID;
}

bool StorageTk::GetChunkDirChunkFilePath(const PathInfo* info, std::string entryID, Path& chunkDirPath,
                                         std::string& chunkFilePath) {
  const HashLevels levels = LevelsOf(info->parent_entry_id);
  const std::string level1 = StringTk::UIntToHexStr(info->id);
  Path path = chunkDirPath;
  for (const std::string* level : {&level1, &levels.level2, &levels.level3, &info->parent_entry_id}) {
    // An absolute level cannot be appended to a non-empty path; refuse it
    // here instead of letting a peer's entry id raise an exception.
    if (!path.pathStr().empty() && !level->empty() && (*level)[0] == '/') return false;
    path /= level->c_str();
  }
  chunkDirPath = std::move(path);
  chunkFilePath = chunkDirPath.pathStr() + "/" + entryID;
  return true;
}

bool StorageTk::ParseChunkFilePath(const std::string& chunkFilePath, PathInfo& info, std::string& entryID) {
  std::vector<std::string> pieces;
  StringTk::explode(chunkFilePath, '/', &pieces);
  Assert(pieces.size() == 5, "");
  if (pieces.size() < 5) return false;
  info.id = StringTk::StrHexToUInt(pieces[0]);
  info.parent_entry_id = pieces[3];
  entryID = pieces[4];
  return true;
}

std::string StorageTk::GetPathDirname(std::string path) {
  return OnCopy(path, [](char* text) { return std::string(::dirname(text)); });
}

std::string StorageTk::GetPathBasename(std::string path) {
  return OnCopy(path, [](char* text) { return std::string(::basename(text)); });
}
