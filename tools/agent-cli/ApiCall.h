// ApiCall: calling one unary method of the management API by its full name,
// with the request and the answer in protobuf's JSON mapping.
//
// The message types come from the generated descriptor pool (ApiSchemaFiles),
// so every method of the schema can be called without code per method; the
// call itself is a generic gRPC call that carries the serialized bytes.
// Thread-safe: the functions share nothing but the immutable pool; a channel
// may be used by several callers at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include "common/toolkit/Result.h"

namespace agentcli {

// The method named "PaskAgent.<Service>/<Method>", with or without a leading
// "/". Fails with InvalidArgument when the name has another form, names no
// method of the schema, or names a streaming method.
Result<const google::protobuf::MethodDescriptor*> FindApiMethod(std::string_view name);

// The wire path of a method: "/PaskAgent.Acl/ListAcl".
std::string ApiMethodPath(const google::protobuf::MethodDescriptor& method);

// The method's request parsed from JSON and serialized. Fails with
// InvalidArgument (and the parser's text) on malformed JSON, unknown fields or
// values of the wrong type.
Result<std::string> RequestFromJson(const google::protobuf::MethodDescriptor& method,
                                    std::string_view json);

// The method's response parsed from `bytes`, printed as one line of JSON with
// the schema's field names and every field, defaults included. Fails with
// InternalError when the bytes do not decode as the response type.
Result<std::string> ResponseToJson(const google::protobuf::MethodDescriptor& method,
                                   std::string_view bytes);

// One unary call of `path` with the serialized request; waits at most
// `timeout` (then DEADLINE_EXCEEDED). On OK the answer's bytes are in
// `*response`.
grpc::Status CallUnary(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                       const std::string& request, std::chrono::milliseconds timeout,
                       std::string* response);

// Every service and method of the schema, one line each, in the order of the
// schema's files: "PaskAgent.<Service>/<Method> {field, ...}" with the
// request's field names; a streaming method is marked "(streaming)".
std::string ListApiMethods();

// The name of a gRPC status code ("CANCELLED"), "UNKNOWN_CODE" for a number
// outside the defined range.
const char* StatusCodeName(grpc::StatusCode code);

}  // namespace agentcli
