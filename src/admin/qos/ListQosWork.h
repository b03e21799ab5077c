// ListQosWork: lists the QoS limits the master management node keeps, for
// one directory (resolved to its entry id), or for every directory, or with
// `prefix` for every directory whose path begins with the request's path.
// Built by the API's Qos service, run once by a worker of the API request
// queue; it appends the entries to the response it is given.
//
// Threading: as QosWork.
#pragma once

#include <list>
#include <string>

#include "admin/qos/QosInfoConfig.h"
#include "admin/qos/QosWork.h"
#include "net/messages/qos/QosData.h"
#include "proto/qos.pb.h"

class Node;

class ListQosWork : public QosLimitWork {
 public:
  // `cfg` holds the request's path; `response` outlives the work.
  ListQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env, QosInfoConfig cfg,
              PaskAgent::ListQosResponse* response, std::string path, bool prefix);

  // Sets the query type and, for one directory, its entry id; false with the
  // result text set when the path does not resolve.
  bool CheckListQosConfig();
  // One exchange; false (code RpcSendFailed) only when it failed.
  bool ListQosInfo(Node& mgr);
  // Appends the records, filtered by `prefix`, to the response.
  void ParseQosData(const std::list<QosData>& records);

 private:
  void Run() override;

  QosInfoConfig cfg_;
  EntryIdInfo id_;
  PaskAgent::ListQosResponse* const response_;
  const std::string path_;
  const bool prefix_;
};
