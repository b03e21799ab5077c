// DeleteQosWork: removes the QoS limits of a directory (or, recursive, of a
// subtree) at the master management node. Built by the API's Qos service,
// run once by a worker of the API request queue. A forced delete names the
// directory by its path alone, without asking the metadata servers; the
// others resolve it to its entry id first, except a forced recursive one.
// No retries.
//
// Threading: as QosWork.
#pragma once

#include <string>

#include "admin/qos/QosInfoConfig.h"
#include "admin/qos/QosWork.h"

class Node;

class DeleteQosWork : public QosLimitWork {
 public:
  // `cfg` holds the request's path.
  DeleteQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env,
                QosInfoConfig cfg, std::string path, bool recursive, bool force);

  // Sets the query type and, where it needs one, the entry id; false with
  // the result text set when the path is missing or does not resolve.
  bool CheckDeleteQosConfig();
  // One exchange; true when sent and answered 0.
  bool DeleteQosInfo(Node& mgr);

 private:
  void Run() override;

  QosInfoConfig cfg_;
  EntryIdInfo id_;
  const std::string path_;
  const bool recursive_;
  const bool force_;
};
