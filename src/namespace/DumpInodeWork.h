// DumpInodeWork: shows the stored inode of one entry as a server prints it.
// Sends the server's debug command ("dumpinode <entry id>[ <mirrored>]") in
// a DebugMsg and turns the key-value lines of the answer into the
// response's InodeInfo. With a path, the command goes to the entry's owner
// metadata node; with an entry id, to every server of the requested type in
// list order until one knows the entry. Built by the DumpInode service; the
// outcome is in the response's ResMes, the error slot is left at 0.
//
// Threading: as EntryWork. The servers are asked one after the other.
#pragma once

#include <optional>
#include <string>

#include "namespace/EntryWork.h"
#include "nodes/AbstractNodeMap.h"
#include "proto/dumpinode.pb.h"

class DumpInodeWork : public EntryWork {
 public:
  // The longest entry id a request may name.
  static constexpr size_t kMaxEntryIdLen = 26;

  DumpInodeWork(const WorkEnv& env, PaskAgent::DumpInodeResponse* response, LormErr* err, SynchronizedCounter* counter,
                std::string command_word, bool use_absolute_path, std::string path, int type, std::string entry_id)
      : EntryWork(env, err, counter),
        response_(response),
        command_word_(std::move(command_word)),
        use_absolute_path_(use_absolute_path),
        path_(std::move(path)),
        type_(type),
        entry_id_(std::move(entry_id)),
        path_given_(!path_.empty()) {}

  // True for an entry id the servers' command line takes as one word: at
  // most kMaxEntryIdLen letters, digits or '-'.
  static bool IsSafeEntryId(const std::string& entry_id);
  // Fills `info` from a server's answer, one "key: value" line per field;
  // logs the lines it cannot use and the fields the answer lacks.
  static void SetInodeInfo(PaskAgent::InodeInfo* info, const std::string& answer);

 private:
  void Run() override;
  PaskAgent::ResMes* Result() override { return response_->mutable_result(); }
  // Checks path and entry id, resolves the path when one is given and
  // builds the command text; false after a WARN line.
  bool PrepareDumpInodeArgs(std::string* command);
  // One exchange; true with the answer text.
  bool DoCommand(Node& node, const std::string& command, std::string* answer);
  void PrintResult(const Node& node, const std::string& command, const std::string& answer);
  void DumpByEntryId(const std::string& command);

  PaskAgent::DumpInodeResponse* const response_;
  const std::string command_word_;
  const bool use_absolute_path_;
  const std::string path_;
  const int type_;
  const std::string entry_id_;
  const bool path_given_;
  // Set when the path is resolved.
  NodeRef owner_;
};
