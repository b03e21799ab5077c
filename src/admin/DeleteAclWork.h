// DeleteAclWork: removes one client-access rule at the master management
// node. Built by the API's Acl service, run once by a worker of the API
// request queue; it writes the error code and the result text and, as its
// last step on every path, counts the service's counter.
//
// Threading: as AclWork.
#pragma once

#include <string>

#include "admin/AclWork.h"

class DeleteAclWork : public AclWork {
 public:
  DeleteAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer,
                std::string path, std::string ip, std::string id);

 private:
  // Sends the delete; true with `err` set to the master's result, false on a
  // failed exchange (`err` RpcSendFailed).
  bool DeleteClientAccess(LormErr& err);
  void Run() override;

  std::string path_;
  const std::string ip_;
  const std::string id_;
};
