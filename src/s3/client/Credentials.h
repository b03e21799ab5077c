// Credentials: the access key pair a client signs its requests with, and
// the security token of temporary credentials. Nothing prints them.
//
// Threading: a plain value.
#pragma once

#include <string>

namespace aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_key;
  std::string session_token;
};

}  // namespace aws
