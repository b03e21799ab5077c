#include "recycle/RecycledFileCheck.h"

#include <fmt/format.h>

#include "recycle/RecycleWork.h"

namespace recycle {
namespace {

bool RefuseRecycledFile(const RecycledFileCheck::Text& text, std::string& answer, const std::string& path = {},
                        uint32_t id = 0) {
  const std::string log = fmt::format(fmt::runtime(text.log), path, id);
  if (text.log_general) {
    LOG(GENERAL, WARN, "{}", log);
  } else {
    LOG(RECYCLE, WARN, "{}", log);
  }
  answer = fmt::format(fmt::runtime(text.answer), path, id);
  return false;
}

}  // namespace

bool RecycledFileCheck::Check(RecycleOps& ops, uint32_t id, const std::string& path, const std::string& eid,
                              uint32_t owner, std::string& answer) const {
  if (id == 0) return RefuseRecycledFile(no_id, answer);
  RecycleMap bins;
  if (ops.List(id, bins) != LormErr_OK || bins.empty()) return RefuseRecycledFile(list_failed, answer);
  if (path.empty()) return RefuseRecycledFile(no_path, answer);
  if (!IsInRecycleBin(bins.begin()->second.path, path)) return RefuseRecycledFile(not_in_bin, answer, path, id);
  if (path.back() == '/') {
    if (owner != 0 || !eid.empty()) return RefuseRecycledFile(dir_with_file_args, answer);
    return true;
  }
  if (owner == 0) return RefuseRecycledFile(no_owner, answer);
  if (eid.empty()) return RefuseRecycledFile(no_eid, answer);
  return true;
}

}  // namespace recycle
