/*
 * Calls gRPC methods known only by name, using protobuf descriptors and reflection instead of
 * generated stubs. FindApiMethod turns a name into a descriptor, which then supplies the message
 * types for RequestFromJson and ResponseToJson and the path for CallUnary. CallUnary itself sees
 * only serialized bytes and knows nothing of the types. Failures before and after the call come
 * back as a Result with a text, those of the call as a grpc::Status.
 */
#include "agent-cli/ApiCall.h"

#include <algorithm>
#include <future>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include "proto/ApiSchema.h"

namespace agentcli {
namespace {

namespace pb = google::protobuf;

constexpr std::string_view kPackage = "PaskAgent";

bool InApiSchema(const pb::FileDescriptor* file) {
  // Built once at the first call; C++ makes the initialization of a local static thread-safe.
  // Comparing pointers is enough, because a descriptor pool holds a single FileDescriptor for each
  // file.
  static const std::vector<const pb::FileDescriptor*> files = ApiSchemaFiles();
  return std::find(files.begin(), files.end(), file) != files.end();
}

// A fresh message of `type` from the generated classes, owned by the caller.
std::unique_ptr<pb::Message> NewMessage(const pb::Descriptor& type) {
  // The factory owns the prototype, which is shared and immutable, so New() makes the message that
  // is filled in. `type` must come from the generated pool, since this factory knows no other
  // types and returns null for them.
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(&type);
  return std::unique_ptr<pb::Message>(prototype->New());
}

}  // namespace

std::string ListApiMethods() {
  std::string text;
  for (const pb::FileDescriptor* file : ApiSchemaFiles()) {
    for (int s = 0; s < file->service_count(); s++) {
      const pb::ServiceDescriptor& service = *file->service(s);
      for (int m = 0; m < service.method_count(); m++) {
        const pb::MethodDescriptor& method = *service.method(m);
        // The leading slash of "/PaskAgent.Acl/ListAcl" is cut off, which leaves the form the
        // command line takes as its method argument.
        text += ApiMethodPath(method).substr(1) + " {";
        const pb::Descriptor& request = *method.input_type();
        for (int f = 0; f < request.field_count(); f++) {
          if (f != 0) text += ", ";
          text += request.field(f)->name();
        }
        text += "}";
        // Streaming methods are listed although FindApiMethod refuses them; the mark tells the
        // user why such a call fails.
        if (method.client_streaming() || method.server_streaming()) text += " (streaming)";
        text += "\n";
      }
    }
  }
  return text;
}

Result<const pb::MethodDescriptor*> FindApiMethod(std::string_view name) {
  std::string_view rest = name;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const size_t slash = rest.find('/');
  const auto bad = [&](const std::string& why) {
    return Result<const pb::MethodDescriptor*>::Fail(LormErr_InvalidArgument,
                                                     "method \"" + std::string(name) + "\" " + why);
  };
  // Exactly one slash with text on both sides passes. "PaskAgent.Acl" has none, "/ListAcl" has
  // lost its slash as the optional prefix, "PaskAgent.Acl/" has an empty method and "a/b/c" has a
  // second slash.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() ||
      rest.find('/', slash + 1) != std::string_view::npos) {
    return bad("is not of the form " + std::string(kPackage) + ".<Service>/<Method>");
  }
  const std::string service_name(rest.substr(0, slash));
  const std::string method_name(rest.substr(slash + 1));
  // Names outside the package are refused before the pool is asked, so that
  // services of linked libraries never count as part of the API.
  if (!service_name.starts_with(std::string(kPackage) + ".")) {
    return bad("is not in package " + std::string(kPackage));
  }
  const pb::ServiceDescriptor* service =
      pb::DescriptorPool::generated_pool()->FindServiceByName(service_name);
  // The generated pool holds the services of all protobuf code linked into the program, so a
  // service found there must also be defined in one of the schema's files.
  if (service == nullptr || !InApiSchema(service->file())) return bad("names no service of the API");
  const pb::MethodDescriptor* method = service->FindMethodByName(method_name);
  if (method == nullptr) return bad("names no method of service " + service_name);
  // CallUnary sends one message and takes one answer, which does not fit a method that streams in
  // either direction.
  if (method->client_streaming() || method->server_streaming()) return bad("is not a unary method");
  return method;
}

std::string ApiMethodPath(const pb::MethodDescriptor& method) {
  return "/" + method.service()->full_name() + "/" + method.name();
}

Result<std::string> RequestFromJson(const pb::MethodDescriptor& method, std::string_view json) {
  std::unique_ptr<pb::Message> request = NewMessage(*method.input_type());
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;  // a misspelt field is an error, not a default
  const pb::util::Status parsed =
      pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), request.get(), options);
  if (!parsed.ok()) {
    return Result<std::string>::Fail(LormErr_InvalidArgument,
                                     "invalid " + method.input_type()->name() + ": " +
                                         std::string(parsed.message()));
  }
  std::string bytes;
  // A request with no field set, as from "{}", serializes to zero bytes. That is a valid result,
  // so callers must test the Result and not whether the string is empty.
  if (!request->SerializeToString(&bytes)) {
    return Result<std::string>::Fail(LormErr_InternalError,
                                     "cannot serialize " + method.input_type()->name());
  }
  return bytes;
}

Result<std::string> ResponseToJson(const pb::MethodDescriptor& method, std::string_view bytes) {
  std::unique_ptr<pb::Message> response = NewMessage(*method.output_type());
  // Zero bytes decode successfully as a message with every field at its default, so an empty
  // answer is not an error here.
  if (!response->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return Result<std::string>::Fail(LormErr_InternalError,
                                     "the answer does not decode as " + method.output_type()->name());
  }
  pb::util::JsonPrintOptions options;
  // Without this option a proto3 number that is 0 or a bool that is false would be missing from
  // the output, and the reader could not tell it from a field that does not exist.
  options.always_print_primitive_fields = true;
  // Keeps a name such as "http_port" as the schema spells it; the JSON mapping would otherwise
  // print "httpPort".
  options.preserve_proto_field_names = true;
  std::string json;
  const pb::util::Status printed = pb::util::MessageToJsonString(*response, &json, options);
  if (!printed.ok()) {
    return Result<std::string>::Fail(LormErr_InternalError,
                                     "cannot print " + method.output_type()->name() + ": " +
                                         std::string(printed.message()));
  }
  return json;
}

grpc::Status CallUnary(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                       const std::string& request, std::chrono::milliseconds timeout,
                       std::string* response) {
  // The stub, the context, both buffers and the promise live on this stack frame while gRPC works
  // on them from its own threads. The function must therefore not return before the callback has
  // run, which the wait on the future ensures.
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  // gRPC takes an absolute point in time, so the timeout starts to run here and also covers the
  // time spent connecting.
  context.set_deadline(std::chrono::system_clock::now() + timeout);

  grpc::Slice slice(request);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer response_buffer;
  std::promise<grpc::Status> done;
  // The callback form needs no completion queue. The callback runs on a thread of gRPC and only
  // hands the status over; the promise wakes the caller.
  stub.UnaryCall(&context, path, grpc::StubOptions(), &request_buffer, &response_buffer,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // The context's deadline ends the call, so this wait is bounded by it.
  grpc::Status status = done.get_future().get();
  if (!status.ok()) return status;

  // The answer may arrive in several slices, so they are joined in order into one string that the
  // protobuf parser can read.
  std::vector<grpc::Slice> slices;
  if (!response_buffer.Dump(&slices).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "cannot read the answer's bytes");
  }
  // Reached only on success: after a failed call or an unreadable buffer `*response` keeps its
  // earlier content.
  response->clear();
  for (const grpc::Slice& part : slices) {
    response->append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  return status;
}

// The result is a string literal, so it stays valid and nobody frees it. The caller prints the
// number beside it, which keeps "UNKNOWN (2)" apart from a code this switch does not list.
const char* StatusCodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED: return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    default: return "UNKNOWN_CODE";
  }
}

}  // namespace agentcli
