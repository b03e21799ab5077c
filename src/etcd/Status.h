// Status: the outcome of one etcd call, gRPC's status code (0 for success,
// 1 to 16 gRPC's error codes) and its error message.
#pragma once

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include <string>

namespace etcd {

struct Status {
  int code = 0;
  std::string message;

  Status() = default;
  Status(int code_in, std::string message_in) : code(code_in), message(std::move(message_in)) {}
  explicit Status(const grpc::Status& status) : code(status.error_code()), message(status.error_message()) {}

  bool ok() const { return code == 0; }
  // "(code,message)", as log lines show it.
  std::string ToString() const { return fmt::format("({},{})", code, message); }
};

}  // namespace etcd
