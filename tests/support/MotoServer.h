// MotoServer: a local S3 store for tests, moto_server on an ephemeral
// loopback port with request signatures checked. moto_stand.py spends the
// server's few unchecked requests on an IAM user with an access key and an
// allow-all policy, then creates the buckets signed with that key; every
// later request must carry a valid signature of that key.
//
// The server runs in a process group of its own; the destructor ends the
// group. Every wait is bounded. When anything fails (moto_server is not
// installed, does not come up, the script fails), Ok() is false and Error()
// says why, so that tests fail with that text instead of skipping.
//
// Threading: one test thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

class MotoServer {
 public:
  // Starts the server and creates `buckets`.
  explicit MotoServer(std::vector<std::string> buckets);
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  int Port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& AccessKey() const { return access_key_; }
  const std::string& SecretKey() const { return secret_key_; }
  const std::vector<std::string>& Buckets() const { return buckets_; }

 private:
  void Start();
  void Prepare();

  TempDir dir_;
  std::vector<std::string> buckets_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string access_key_;
  std::string secret_key_;
  std::string error_;
};
