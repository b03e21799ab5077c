// ProjectIdPage: one listing page of a directory's non-directory entries as
// the project-id walk hands it to its setter threads: the listing's answer
// itself, with the directory that holds the entries. The walker makes no
// copy of the entries; each setter reads the one it takes from the page.
//
// Ownership: shared by the walk's hand-over slot and every item taken from
// the page. The last holder frees the answer, which is a setter whenever
// the walker has moved on, so that the walker's steps never spend time on
// a page's copies or its release.
//
// Threading: immutable once handed over; any number of setters read it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ReqRespArgs.h"
#include "nodes/AbstractNodeMap.h"

struct ProjectIdPage {
  // `answer` holds a ListDirFromOffsetRespMsg.
  ProjectIdPage(MsgLib::RpcCtx listed, EntryInfo listed_dir, NodeRef listed_owner, std::string listed_path)
      : answer(std::move(listed)),
        entries(static_cast<const ListDirFromOffsetRespMsg*>(answer.resp_msg)),
        dir(std::move(listed_dir)),
        owner(std::move(listed_owner)),
        dir_path(std::move(listed_path)) {}

  size_t size() const { return entries->EntryCount(); }

  // The listing's buffer and decoded answer; `entries` points into it.
  const MsgLib::RpcCtx answer;
  const ListDirFromOffsetRespMsg* const entries;
  // The directory that holds the entries and its owner metadata node, as
  // the walker listed it.
  const EntryInfo dir;
  const NodeRef owner;
  // The directory's path, which the setters' log lines and their fresh
  // lookups use.
  const std::string dir_path;
};
