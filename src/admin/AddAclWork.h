// AddAclWork: adds one client-access rule at the master management node.
// Built by the API's Acl service, run once by a worker of the API request
// queue; it writes the error code and the result text the service answers
// with and, as its last step on every path, counts the service's counter.
//
// Threading: as AclWork.
#pragma once

#include <string>

#include "admin/AclWork.h"

class AddAclWork : public AclWork {
 public:
  // `mode` is the request's enum value as it arrived (RW 0, RO 1).
  AddAclWork(std::string* result, LormErr* err, SynchronizedCounter* counter, ClientAccessPeer& peer, std::string path,
             std::string ip, std::string id, int mode);

  // The directory check on the work's (normalised) path.
  bool CheckAddClientAccessConfig();

 private:
  // Sends the rule; sets the error code. True when the master took it.
  bool AddClientAccess(const std::string& mode_text);
  void Run() override;

  std::string path_;
  const std::string ip_;
  const std::string id_;
  const int mode_;
};
