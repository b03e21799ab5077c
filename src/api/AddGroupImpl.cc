/*
 * Copies a group creation request into an AddGroupArgs and runs it as an AddGroupWork on the API
 * queue. The refusal check comes first, so a refused request never builds a work.
 */
#include "api/AddGroupImpl.h"

#include "admin/AddGroupWork.h"
#include "api/HandOver.h"

grpc::Status AddGroupImpl::AddGroup(grpc::ServerContext* context, const PaskAgent::AddGroupRequest* request,
                                    PaskAgent::AddGroupResponse* response) {
  // The work answers in the response, so nothing reads the call state's code
  // slot after the count.
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  AddGroupArgs args;
  args.osd_type = request->osd_type();
  args.auto_add_group = request->auto_add_group();
  args.master_node = request->master_node();
  args.slave_node = request->slave_node();
  args.group_id = request->group_id();
  args.force_add = request->force_add();
  args.preview = request->preview();
  args.unique_group_id = request->unique_group_id();
  WorkAnswer answer;
  if (auto ended =
          HandOverAndWait(ApiQueueOf(env_), context, response, answer, [&](CallState<PaskAgent::AddGroupResponse>& s) {
            // The work writes to the response and counter of the call state, not to the `response`
            // parameter of this method.
            return new AddGroupWork(env_.Works(), &s.response, &s.counter, args);
          }))
    return *ended;
  // Reached when the hand-over returned no status of its own; whether the group was created is
  // told by the response, not by this OK.
  return grpc::Status::OK;
}
