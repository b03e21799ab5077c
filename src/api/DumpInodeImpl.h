// DumpInodeImpl: the DumpInode service of the management API, which shows the inode record a server keeps for an entry.
// Its method hands the request to DumpInodeWork on the API request queue, waits
// for it and answers as HandOverFilledByWork: the work fills the whole
// response, ResMes included; status OK (a call refused for load,
// cancelled or past its deadline ends with that status instead). The method
// checks nothing itself: every verdict is the work's.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/dumpinode.grpc.pb.h"

class DumpInodeImpl : public PaskAgent::DumpInode::Service {
 public:
  explicit DumpInodeImpl(ApiEnv& env) : env_(env) {}

  grpc::Status DumpInode(grpc::ServerContext* context, const PaskAgent::DumpInodeRequest* request,
                         PaskAgent::DumpInodeResponse* response) override;

 private:
  ApiEnv& env_;
};
