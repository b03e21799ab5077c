// ListAclWork: lists the client-access rules the master management node holds
// for a path, as one text line per rule in the response. Built by the API's
// Acl service, run once by a worker of the API request queue; it fills the
// response's entries, writes the error code and the result text and, as its
// last step on every path, counts the service's counter.
//
// Threading: as AclWork; the response belongs to the waiting call.
#pragma once

#include <string>

#include "admin/AclWork.h"
#include "proto/acl.pb.h"

class ListAclWork : public AclWork {
 public:
  ListAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
              PaskAgent::ListAclResponse* response, std::string path);

 private:
  // Asks for the rules and appends them; sets the error code on failure.
  bool ListClientAccess();
  void Run() override;

  PaskAgent::ListAclResponse* const response_;
  const std::string path_;
};
