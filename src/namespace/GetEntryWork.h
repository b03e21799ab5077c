// GetEntryWork: shows where one entry's metadata lives and how its data is
// laid out. Refreshes the cluster map, resolves the path to the entry and
// its owner metadata node, fills the response's meta_info from the entry and
// its data_info from the owner's entry-information answer. Built by the
// GetEntry service; the outcome is in the response's ResMes, the error slot
// is left at 0.
//
// Threading: as EntryWork.
#pragma once

#include <string>

#include "namespace/EntryWork.h"
#include "proto/getentry.pb.h"

class EntryInfo;
class GetEntryInfoRespMsg;
class Node;

class GetEntryWork : public EntryWork {
 public:
  GetEntryWork(const WorkEnv& env, PaskAgent::GetEntryResponse* response, LormErr* err, SynchronizedCounter* counter,
               bool use_absolute_path, std::string path)
      : EntryWork(env, err, counter),
        response_(response),
        use_absolute_path_(use_absolute_path),
        path_(std::move(path)),
        path_given_(!path_.empty()) {}

  // The data layout of an entry-information answer, as data_info shows it.
  static void FillDataInfo(const GetEntryInfoRespMsg& answer, PaskAgent::DataInfo* data);
  // "Local", "S3", "Mixed", "LocalUnlinked", else "Invalid".
  static const char* DataLocationToStr(uint32_t location);

 private:
  void Run() override;
  PaskAgent::ResMes* Result() override { return response_->mutable_result(); }
  // Asks `owner` for the entry's data description and fills data_info;
  // false after the failure is written into the result.
  bool GetAndPrintEntryInfo(Node& owner, EntryInfo* entry);

  PaskAgent::GetEntryResponse* const response_;
  const bool use_absolute_path_;
  const std::string path_;
  const bool path_given_;
};
