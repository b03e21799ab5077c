// AddQosWork: sets the QoS limits of one directory at the master management
// node. Built by the API's Qos service, run once by a worker of the API
// request queue: it checks the request, resolves the directory to its entry
// id at the metadata servers and sends the limits. A failed send is retried
// one second apart (on the environment's clock), at most kMaxRetries times;
// an answer, whatever it says, is final. The retries end early once the
// application stops.
//
// Threading: as QosWork.
#pragma once

#include <string>

#include "admin/qos/QosInfoConfig.h"
#include "admin/qos/QosWork.h"

class Node;

class AddQosWork : public QosLimitWork {
 public:
  // Sends after the first that a failed send allows.
  static constexpr int kMaxRetries = 60;
  // The number of directories the management node keeps limits for; its
  // QuantityExceeded answer names it.
  static constexpr int kMaxQosNum = 5120;

  // `cfg` holds the request's limits and path.
  AddQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env, QosInfoConfig cfg,
             std::string path);

  // The request's checks in order; false with the result text set for the
  // first that fails. Leaves the collapsed path in the record and sets the
  // entry and its id parts.
  bool CheckAddQosConfig();
  // One exchange; true when `mgr` answered 0. A failed send counts a retry
  // and, while retries remain, sets the retry flag.
  bool AddQosInfo(Node& mgr);

 private:
  void Run() override;

  QosInfoConfig cfg_;
  EntryIdInfo id_;
  bool retry_ = false;
  int retry_count_ = 0;
  const std::string path_;
};
