// MotoServer: a local S3 store for tests, moto_server on an ephemeral
// loopback port with request signatures checked (started through
// moto_launch.py, which makes the check encode paths and queries as S3
// does). moto_stand.py spends the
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

// The same server for a test whose agent reaches it inside its own network
// namespace: sh commands, for AgentProcess::WithSetup, that start
// moto_server on 127.0.0.1:`port` in the background (its output in `out`
// and `err`, its pid in `pid_file`), its first `unchecked` requests without
// a signature check when not 0, and wait until it serves or has ended, at
// most 60 s. Paths are quoted; `source` is the checkout.
std::string MotoLaunchCommands(const std::string& source, int port, const std::string& out, const std::string& err,
                               const std::string& pid_file, int unchecked);

class MotoServer {
 public:
  // Serves HTTPS with this certificate and key when set; the setup then
  // checks the server against `ca_file`.
  struct Tls {
    std::string cert_file;
    std::string key_file;
    std::string ca_file;
  };

  // Temporary credentials of an assumed role.
  struct TemporaryKeys {
    std::string access_key;
    std::string secret_key;
    std::string session_token;
  };

  // Starts the server and creates `buckets`.
  explicit MotoServer(std::vector<std::string> buckets, Tls tls = {});
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  int Port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // "localhost:PORT": a name, for virtual-host addressing and for the
  // certificate of a TLS server.
  std::string HostEndpoint() const { return "localhost:" + std::to_string(port_); }
  const std::string& AccessKey() const { return access_key_; }
  const std::string& SecretKey() const { return secret_key_; }
  const std::vector<std::string>& Buckets() const { return buckets_; }

  // Makes a role that may do anything and assumes it through STS, signed
  // with the server's key pair. False with `why` when a step fails.
  bool AssumeRole(TemporaryKeys& keys, std::string& why) const;

  // The ids of the multipart uploads of `bucket` that are still open. False
  // with `why` when the listing fails.
  bool OpenUploads(const std::string& bucket, std::vector<std::string>& ids, std::string& why) const;

 private:
  void Start();
  void Prepare();

  // Runs moto_stand.py with `arguments` (after the port) and `env`; its
  // standard output, or nothing with `why` set.
  bool RunStand(const std::vector<std::string>& arguments, const std::vector<std::string>& env, std::string& out,
                std::string& why) const;

  TempDir dir_;
  std::vector<std::string> buckets_;
  Tls tls_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string access_key_;
  std::string secret_key_;
  std::string error_;
};
