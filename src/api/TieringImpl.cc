/*
 * Translates each tiering request into the arguments of its work and passes a factory for that
 * work to one of the hand-over helpers. The helper chosen decides who writes the answer: with
 * HandOverFilledByWork the work fills the response, with HandOverWithCodeName it is made from the
 * work's error code, and InfoTiering waits through HandOverAndWait and assembles its answer
 * itself. Requests with many values are first gathered into the work's Fields structure, while the
 * others are read inside the factory.
 */
#include "api/TieringImpl.h"

#include "api/HandOver.h"
#include "tiering/AbortTieringWork.h"
#include "tiering/AddTieringWork.h"
#include "tiering/DeleteTieringWork.h"
#include "tiering/FlushTieringWork.h"
#include "tiering/InfoTieringWork.h"
#include "tiering/ListTieringWork.h"
#include "tiering/PauseTieringWork.h"
#include "tiering/RecoverTieringStatWork.h"
#include "tiering/RecoverTieringWork.h"
#include "tiering/UpdateTieringWork.h"

// The values come from two levels of the request: path, buckets, cold time and flush timer from
// the nested basic information, the rest from the request itself. A new field must be read from
// the level that declares it, and copied here, or the work will not see it.
grpc::Status TieringImpl::AddTiering(grpc::ServerContext* context, const PaskAgent::AddTieringRequest* request,
                                     PaskAgent::AddTieringResponse* response) {
  // An absent basic information reads as the all-default one.
  const PaskAgent::TieringBasicInfo& basic = request->tiering_basic_info();
  AddTieringWork::Fields fields;
  fields.use_absolute_path = request->use_absolute_path();
  fields.path = basic.path();
  fields.bucket_id = basic.bucket_id();
  fields.backup_bucket_id = basic.backup_bucket_id();
  fields.cold_time = basic.cold_time();
  fields.flush_timer = basic.flush_timer();
  fields.tiering_id = request->tiering_id();
  fields.policy = request->policy();
  fields.put_thread_num = request->put_thread_num();
  fields.scan_thread_num = request->scan_thread_num();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::AddTieringResponse* own) {
                                // The factory moves the gathered fields into the work, so it can
                                // build only one: a second run would pass on moved-from values.
                                return new AddTieringWork(own, counter, env_.Works(), std::move(fields));
                              });
}

grpc::Status TieringImpl::DeleteTiering(grpc::ServerContext* context, const PaskAgent::DeleteTieringRequest* request,
                                        PaskAgent::DeleteTieringResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::DeleteTieringResponse* own) {
                                // The id is the work's only input from the request, so no Fields
                                // structure is needed.
                                return new DeleteTieringWork(own, counter, env_.Works(), request->tiering_id());
                              });
}

// Unlike AddTiering, this passes neither a path nor bucket ids, so an update cannot carry new
// ones. The tiering is picked by its id, and the remaining values are copied as sent, without
// telling an unset field from one sent with its default.
grpc::Status TieringImpl::UpdateTiering(grpc::ServerContext* context, const PaskAgent::UpdateTieringRequest* request,
                                        PaskAgent::UpdateTieringResponse* response) {
  UpdateTieringWork::Fields fields;
  fields.tiering_id = request->tiering_id();
  // The work takes the state as a plain number, so a value outside the known ones reaches it
  // unchanged and is the work's to judge.
  fields.state_type = static_cast<uint32_t>(request->state_type());
  fields.cold_time = request->cold_time();
  fields.flush_timer = request->flush_timer();
  fields.policy = request->policy();
  fields.put_thread_num = request->put_thread_num();
  fields.scan_thread_num = request->scan_thread_num();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::UpdateTieringResponse* own) {
                                // As in AddTiering, the fields are moved out, which limits the
                                // factory to a single run.
                                return new UpdateTieringWork(own, counter, env_.Works(), std::move(fields));
                              });
}

grpc::Status TieringImpl::FlushTiering(grpc::ServerContext* context, const PaskAgent::FlushTieringRequest* request,
                                       PaskAgent::FlushTieringResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::FlushTieringResponse* own) {
                                return new FlushTieringWork(own, counter, env_.Works(), request->tiering_id());
                              });
}

grpc::Status TieringImpl::ListTiering(grpc::ServerContext* context, const PaskAgent::ListTieringRequest* request,
                                      PaskAgent::ListTieringResponse* response) {
  ListTieringWork::Fields fields;
  fields.tiering_id = request->tiering_id();
  fields.show_policy = request->show_policy();
  fields.show_level = request->show_level();
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::ListTieringResponse* own) {
                                // The fields are passed without a move here, so the factory leaves
                                // them intact.
                                return new ListTieringWork(own, counter, env_.Works(), fields);
                              });
}

grpc::Status TieringImpl::RecoverTiering(grpc::ServerContext* context, const PaskAgent::RecoverTieringRequest* request,
                                         PaskAgent::RecoverTieringResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::RecoverTieringResponse* own) {
                                // The full-recover flag goes to the work beside the id; which kind
                                // of recovery runs is not decided here.
                                return new RecoverTieringWork(own, counter, env_.Works(), request->tiering_id(),
                                                              request->full_recover());
                              });
}

grpc::Status TieringImpl::RecoverTieringStat(grpc::ServerContext* context,
                                             const PaskAgent::RecoverTieringStatRequest* request,
                                             PaskAgent::RecoverTieringStatResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::RecoverTieringStatResponse* own) {
                                return new RecoverTieringStatWork(own, counter, env_.Works(), request->tiering_id());
                              });
}

// The work produces a list of runs, not a protobuf response, so the conversion happens on this
// thread after the wait. The order matters: first the hand-over's own ending, then the code, and
// the records only when the code is OK.
grpc::Status TieringImpl::InfoTiering(grpc::ServerContext* context, const PaskAgent::InfoTieringRequest* request,
                                      PaskAgent::InfoTieringResponse* response) {
  // The work's own answer is its code and the runs; the answer is built here.
  TieringRunList runs;
  WorkAnswer answer;
  // A value in `ended` means the call finished without an answer from the work, so that status is
  // returned at once and neither `answer` nor `runs` is read.
  if (auto ended = HandOverAndWait(ApiQueueOf(env_), context, &runs, answer, [&](CallState<TieringRunList>& s) {
        // The work gets the error slot, list and counter of the call state, not the locals of this
        // method; the results are read from `runs` and `answer` after the wait.
        return new InfoTieringWork(env_.Works(), TieringStatOpOf(request->op()), request->tiering_id(), &s.err,
                                   &s.response, &s.counter);
      }))
    return *ended;
  response->set_result(static_cast<uint32_t>(answer.err));
  // A failed work still ends with status OK: the client has to read the result code, and no
  // records accompany it.
  if (answer.err != LormErr_OK) return grpc::Status::OK;
  // Empty pointers are skipped before a record is added, so three entries with one empty give two
  // records, not a blank third.
  for (const std::shared_ptr<TieringRecord>& run : runs)
    if (run) SetTieringRunAnswer(*run, response->add_records());
  return grpc::Status::OK;
}

grpc::Status TieringImpl::AbortTiering(grpc::ServerContext* context, const PaskAgent::AbortTieringRequest* request,
                                       PaskAgent::AbortTieringResponse* response) {
  // The factory ignores the response it is offered because this work reports only through the
  // error slot, from which the helper makes the answer.
  return HandOverWithCodeName(ApiQueueOf(env_), context, *request, response,
                              [&](LormErr* err, SynchronizedCounter* counter, PaskAgent::AbortTieringResponse*) {
                                // Both the id and the `all` flag are passed on, so which of them
                                // takes precedence is up to the work.
                                return new AbortTieringWork(env_.Works(), request->tiering_id(), request->all(), err,
                                                            counter);
                              });
}

grpc::Status TieringImpl::PauseTiering(grpc::ServerContext* context, const PaskAgent::PauseTieringRequest* request,
                                       PaskAgent::PauseTieringResponse* response) {
  return HandOverFilledByWork(ApiQueueOf(env_), context, *request, response,
                              [&](SynchronizedCounter* counter, PaskAgent::PauseTieringResponse* own) {
                                // The operation travels as a plain number together with the on/off
                                // flag, so one work serves both pausing and resuming.
                                return new PauseTieringWork(own, counter, env_.Works(),
                                                            static_cast<uint32_t>(request->op()), request->on());
                              });
}
