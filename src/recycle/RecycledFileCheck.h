// recycle::RecycledFileCheck: the one check of a request that recovers or
// deletes recycled files (RecycleFileWork, DeleteFileWork), with the texts
// each of them logs and answers. A path that ends with "/" names a
// directory, whose entries are all handled and which takes neither an owner
// nor an entry id; any other path names one file, which needs both.
//
// Threading: stateless; the operations lock themselves.
#pragma once

#include <cstdint>
#include <string>

#include "common/toolkit/Log.h"
#include "recycle/RecycleOps.h"

namespace recycle {

struct RecycledFileCheck {
  // One refusal: its log line (at WARN, on `log_general` the topic
  // "general") and its answer; "not in" texts take the path and the bin id.
  struct Text {
    const char* log;
    const char* answer;
    bool log_general = false;
  };
  Text no_id;
  Text list_failed;
  Text no_path;
  Text not_in_bin;
  Text no_owner;
  Text no_eid;
  Text dir_with_file_args;

  // OK when the request may go on; otherwise the code to answer with
  // `answer`: InvalidArgument, or DontExist when the master holds no record
  // of the bin (with the text of a failed list).
  [[nodiscard]] LormErr Check(RecycleOps& ops, uint32_t id, const std::string& path, const std::string& eid,
                              uint32_t owner, std::string& answer) const;
};

}  // namespace recycle
