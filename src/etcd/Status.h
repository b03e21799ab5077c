// Status: the outcome of one etcd call. Codes 0 to 16 are gRPC's (0 for
// success); the client adds its own below 0 and above 16:
//   -2  the channel could not be rebuilt, or a keep-alive could not be sent
//       or was asked for while the channel waits to be rebuilt;
//   -3  the master guard of a write failed, or the local node is not the
//       master while a call waits or retries;
//   100 a read found no key;
//   105 Add found the key present.
// The map holders turn a status into their LormErr with ToLormErr.
#pragma once

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include <string>

#include "common/toolkit/LormErr.h"

namespace etcd {

struct Status {
  static inline const std::string kMsgNetErr = "Fake network error";
  static inline const std::string kMsgMgmtNotMaster = "MGMT not master";
  static inline const std::string kMsgKeyNotFound = "Key not found";
  static inline const std::string kMsgKeyAlreadyExists = "Key already exists";
  static inline const std::string kMsgFatalErr = "Unrecoverable fatal error";
  static inline const std::string kMsgInternalErr = "Internal error";

  int code = 0;
  std::string message;

  Status() = default;
  Status(int code_in, std::string message_in) : code(code_in), message(std::move(message_in)) {}
  // gRPC's code and message; its error details are dropped.
  explicit Status(const grpc::Status& status) : code(status.error_code()), message(status.error_message()) {}

  bool ok() const { return code == 0; }
  // "(code,message)", as log lines show it.
  std::string ToString() const { return fmt::format("({},{})", code, message); }

  // 0 -> 0, -3 -> MgrNotMaster, 100 -> DontExist, -99 -> FatalError, any
  // other code -> InternalError.
  [[nodiscard]] LormErr ToLormErr() const {
    switch (code) {
      case 0: return LormErr_OK;
      case -3: return LormErr_MgrNotMaster;
      case 100: return LormErr_DontExist;
      case -99: return LormErr_FatalError;
      default: return LormErr_InternalError;
    }
  }
};

}  // namespace etcd
