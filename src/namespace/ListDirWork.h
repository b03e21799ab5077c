// ListDirWork: lists one directory of the file system, by its path inside
// the file system, into a ListDir response: the type name and the name of
// every entry, paged from the directory's owner metadata node 50 entries at
// a time. Names that are not valid UTF-8 are left out (the answer is
// protobuf text). Client-mount paths are not offered.
//
// Writes the error code and the result text the call answers with; the
// entries of pages already read stay in the response after a later page
// failed.
//
// Threading: as NamespaceWork.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "namespace/NamespaceWork.h"
#include "proto/listdir.pb.h"

class EntryInfo;
class Node;

class ListDirWork : public NamespaceWork {
 public:
  // Entries a page asks for.
  static constexpr unsigned kPageSize = 50;

  ListDirWork(std::string* result, PaskAgent::ListDirResponse* response, LormErr* err, SynchronizedCounter* counter,
              const WorkEnv& env, std::string path, bool mounted);

  // "Directory", "RegularFile", "Symlink", "BlockDev", "CharDev", "Fifo" or
  // "Socket" for the entry types 1 to 7, "Invalid" for any other.
  static const char* ConvertToStrType(unsigned char type);

 private:
  void Run() override;
  void Fail(const std::string& text) override;
  // False (logged) for an empty path or one that normalises to nothing other
  // than the root.
  bool InitDirSettings();
  // Pages the listing from `owner` into the response; false (logged) when a
  // page was not answered or the owner reported an error.
  bool Communicate(Node& owner, EntryInfo* dir);
  // One element per entry whose name is valid UTF-8, in page order.
  void WriteResults(const std::list<unsigned char>* types, const std::list<std::string>* names);

  std::string* const result_;
  PaskAgent::ListDirResponse* const response_;
  LormErr* const err_;
  const std::string path_;
  const bool mounted_;
  std::unique_ptr<Path> dir_path_;
  bool dir_mounted_ = false;
};
