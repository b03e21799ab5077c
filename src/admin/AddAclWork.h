// AddAclWork: adds one client-access rule at the master management node.
// Built by the API's Acl service, run once by a worker of the API request
// queue; it writes the error code and the result text the service answers
// with and, as its last step on every path, counts the service's counter.
//
// Threading: the error code, the result text and the counter belong to the
// waiting caller, which reads them only after the count; the peer is shared.
#pragma once

#include <string>

#include "admin/ClientAccessPeer.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"

class AddAclWork : public Work {
 public:
  // `mode` is the request's enum value as it arrived (RW 0, RO 1).
  AddAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
             std::string path, std::string ip, std::string id, int mode);

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

  // The directory check on the work's (normalised) path.
  bool CheckAddClientAccessConfig();

 private:
  // Sends the rule; sets the error code. True when the master took it.
  bool AddClientAccess(const std::string& mode_text);
  void Run();

  std::string* const result_;
  LormErr* const err_;
  SynchronizedCounter* const counter_;
  ClientAccessPeer& peer_;
  std::string path_;
  const std::string ip_;
  const std::string id_;
  const int mode_;
};
