// BlockIOImpl: the BlockIO service of the management API (list, add and
// delete the block-IO entries of bucket links at the master management
// node). Each method hands its request to its work on the API request queue
// and waits for it; the work fills the whole response. The call answers
// with status OK, or CANCELLED when the work left a non-zero code -- which
// only a list the management node refuses does (HandOverCancelOnError; a
// call refused for load, cancelled or past its deadline ends with that
// status instead). The methods check nothing: an entry without a link id or
// with an unknown block type is the work's to refuse.
//
// Threading: no state of its own; shared by every call. The environment
// outlives the object.
#pragma once

#include "api/ApiEnv.h"
#include "proto/blockio.grpc.pb.h"

class BlockIOImpl : public PaskAgent::BlockIO::Service {
 public:
  explicit BlockIOImpl(ApiEnv& env) : env_(env) {}

  grpc::Status ListBlockLinks(grpc::ServerContext* context, const PaskAgent::ListBlockLinksRequest* request,
                              PaskAgent::ListBlockLinksResponse* response) override;
  grpc::Status AddBlockLink(grpc::ServerContext* context, const PaskAgent::AddBlockLinkRequest* request,
                            PaskAgent::AddBlockLinkResponse* response) override;
  grpc::Status DelBlockLink(grpc::ServerContext* context, const PaskAgent::DelBlockLinkRequest* request,
                            PaskAgent::DelBlockLinkResponse* response) override;

 private:
  ApiEnv& env_;
};
