// StorageTk: how a storage target names things: the three fields of an entry
// id, the chunk path of an entry below a chunk directory and its inverse, and
// the directory and last-name parts of a path text.
//
// A chunk path has five levels: the PathInfo id in upper-case hexadecimal,
// two levels taken from the PathInfo entry id (its leading part and one
// character), the PathInfo entry id itself, and the file's entry id. Object
// keys are made from chunk paths and stay in object stores, so the layout
// must never change.
//
// Threading: stateless; every function is reentrant.
#pragma once

#include <string>
#include <tuple>

#include "common/toolkit/Path.h"
#include "common/toolkit/PathInfo.h"
#include "common/toolkit/Result.h"

class StorageTk {
 public:
  StorageTk() = delete;

  // Everything but the last 12 characters, the next 4, the last 8. An id
  // shorter than 12 characters fails with LormErr_InvalidArgument.
  static Result<std::tuple<std::string, std::string, std::string>> DivideEntryID(std::string id);
  // "<id hex>/<level 2>/<level 3>/<PathInfo entry id>/<entryID>".
  static std::string GetFileChunkPath(const PathInfo* info, std::string entryID);
  // Appends levels 1 to 4 to `chunkDirPath` (empty levels change nothing) and
  // sets `chunkFilePath` to its text + "/" + entryID. Returns false, leaving
  // both unchanged, when a level would be an absolute path appended to a
  // non-empty one.
  [[nodiscard]] static bool GetChunkDirChunkFilePath(const PathInfo* info, std::string entryID,
                                                     Path& chunkDirPath, std::string& chunkFilePath);
  // The inverse of GetFileChunkPath; empty pieces (a leading or doubled '/')
  // are skipped. Fails, leaving the outputs unchanged, with fewer than five
  // pieces; more than five are logged and the first five are read.
  [[nodiscard]] static bool ParseChunkFilePath(const std::string& chunkFilePath, PathInfo& info,
                                               std::string& entryID);
  // POSIX dirname and basename of a copy of the text.
  static std::string GetPathDirname(std::string path);
  static std::string GetPathBasename(std::string path);
};
