// ListAclWork: lists the client-access rules the master management node holds
// for a path, as one text line per rule in the response. Built by the API's
// Acl service, run once by a worker of the API request queue; it fills the
// response's entries, writes the error code and the result text and, as its
// last step on every path, counts the service's counter.
//
// Threading: as AddAclWork; the response belongs to the waiting call.
#pragma once

#include <string>

#include "admin/ClientAccessPeer.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"
#include "proto/acl.pb.h"

class ListAclWork : public Work {
 public:
  ListAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
              PaskAgent::ListAclResponse* response, std::string path);

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

 private:
  // Asks for the rules and appends them; sets the error code on failure.
  bool ListClientAccess();
  void Run();

  std::string* const result_;
  LormErr* const err_;
  SynchronizedCounter* const counter_;
  ClientAccessPeer& peer_;
  PaskAgent::ListAclResponse* const response_;
  const std::string path_;
};
