/*
 * Answers a quota SLA query from a private copy of the requestor's map. The path is first brought
 * to the form of the map's keys, then one pass filters the entries and formats them in key order,
 * and whether an entry was reported decides the result code.
 */
#include "api/GetQuotaSlaImpl.h"

#include <map>
#include <string>

#include "api/HandOver.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "stats/SlaDataRequestor.h"

grpc::Status GetQuotaSlaImpl::QuotaSla(grpc::ServerContext*, const PaskAgent::GetQuotaSlaRequest* request,
                                       PaskAgent::GetQuotaSlaResponse* response) {
  if (RefusedIntoResult(*request, response)) return grpc::Status::OK;
  const bool with_root = request->with_root();
  std::string path = request->path();
  LOG(GENERAL, DBG, "Incoming rpc request GetQuotaSla, path={}", path);
  std::map<std::string, SlaData> copy;
  // Without a requestor the copy stays empty: an empty path then still succeeds with no entries,
  // while a named path is not found.
  if (SlaDataRequestor* requestor = env_.sla_data_requestor()) copy = requestor->CopyPreviousMap();
  // Only the trailing '/' of a key is added: the path must name the key as
  // it is otherwise.
  if (!path.empty() && path.back() != '/') path += '/';
  bool reported = false;
  for (const auto& [key, data] : copy) {
    // Tested before the path, so asking for "/" without `with_root` reports nothing and ends as
    // not found.
    if (key == "/" && !with_root) continue;
    // The match is exact, not by prefix: "/a" has become "/a/", which matches the key "/a/" but
    // not "/a/b/".
    if (!path.empty() && key != path) continue;
    PaskAgent::QuotaSla* entry = response->add_quota_sla();
    entry->set_path(key);
    entry->set_entry_id(SlaDataRequestor::EntryIdText(data));
    PaskAgent::QuotaSlaValue* value = entry->mutable_value();
    value->set_total_rb(data.total_rb);
    value->set_total_wb(data.total_wb);
    value->set_total_rs(data.total_rs);
    value->set_total_ws(data.total_ws);
    value->set_rbps(data.rbps);
    value->set_wbps(data.wbps);
    value->set_riops(data.riops);
    value->set_wiops(data.wiops);
    reported = true;
  }
  if (path.empty() || reported) {
    response->mutable_result()->set_error_code(LormErr_OK);
    response->mutable_result()->set_result("List sla info successfully");
  } else {
    response->mutable_result()->set_error_code(LormErr_DontExist);
    response->mutable_result()->set_result("Path is not exist in quota map");
  }
  return grpc::Status::OK;
}
