/*
 * Checks a request's arguments in a fixed order (bin id, bin record, path, then owner and entry
 * id) and stops at the first refusal, which is both logged and answered.
 */
#include "recycle/RecycledFileCheck.h"

#include <fmt/format.h>

#include "recycle/RecycleWork.h"

namespace recycle {
namespace {

LormErr RefuseRecycledFile(const RecycledFileCheck::Text& text, std::string& answer, const std::string& path = {},
                           uint32_t id = 0, LormErr code = LormErr_InvalidArgument) {
  // Path and id are passed to each text, and fmt ignores those it does not use. The result is
  // logged through "{}" so that braces in a path are not read as a format.
  const std::string log = fmt::format(fmt::runtime(text.log), path, id);
  if (text.log_general) {
    LOG(GENERAL, WARN, "{}", log);
  } else {
    LOG(RECYCLE, WARN, "{}", log);
  }
  answer = fmt::format(fmt::runtime(text.answer), path, id);
  return code;
}

}  // namespace

LormErr RecycledFileCheck::Check(RecycleOps& ops, uint32_t id, const std::string& path, const std::string& eid,
                                 uint32_t owner, std::string& answer) const {
  if (id == 0) return RefuseRecycledFile(no_id, answer);
  RecycleMap bins;
  if (ops.List(id, bins) != LormErr_OK) return RefuseRecycledFile(list_failed, answer);
  if (bins.empty()) return RefuseRecycledFile(list_failed, answer, {}, 0, LormErr_DontExist);
  // Must precede path.back(), which is undefined on an empty string.
  if (path.empty()) return RefuseRecycledFile(no_path, answer);
  if (!IsInRecycleBin(bins.begin()->second.path, path)) return RefuseRecycledFile(not_in_bin, answer, path, id);
  if (path.back() == '/') {
    if (owner != 0 || !eid.empty()) return RefuseRecycledFile(dir_with_file_args, answer);
    return LormErr_OK;
  }
  if (owner == 0) return RefuseRecycledFile(no_owner, answer);
  if (eid.empty()) return RefuseRecycledFile(no_eid, answer);
  return LormErr_OK;
}

}  // namespace recycle
