#include "agent-cli/AgentCli.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "agent-cli/ApiCall.h"

namespace agentcli {
namespace {

constexpr std::string_view kUsage =
    "usage: agent-cli [--timeout=SECONDS] ADDRESS PaskAgent.<Service>/<Method> [JSON]\n";
constexpr std::string_view kTimeoutFlag = "--timeout=";
// Long enough for a work that waits on the cluster; a call never hangs forever.
constexpr std::chrono::seconds kDefaultTimeout{60};
constexpr long kMaxTimeoutSeconds = 24 * 3600;

int Usage(std::ostream& err, const std::string& why) {
  err << "agent-cli: " << why << "\n" << kUsage;
  return kExitUsage;
}

// Whole seconds in 1..kMaxTimeoutSeconds, or nothing.
std::optional<std::chrono::seconds> ParseTimeout(std::string_view text) {
  long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

int RunAgentCli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  std::chrono::seconds timeout = kDefaultTimeout;
  std::vector<std::string_view> positional;
  for (std::string_view arg : args) {
    if (arg.starts_with(kTimeoutFlag)) {
      const std::optional<std::chrono::seconds> parsed = ParseTimeout(arg.substr(kTimeoutFlag.size()));
      if (!parsed) return Usage(err, "invalid " + std::string(arg));
      timeout = *parsed;
    } else if (arg.starts_with("--")) {
      return Usage(err, "unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return Usage(err, "wrong number of arguments");
  const std::string address(positional[0]);
  if (address.empty()) return Usage(err, "empty address");

  const auto method = FindApiMethod(positional[1]);
  if (!method) return Usage(err, method.Text());
  const auto request = RequestFromJson(**method, positional.size() == 3 ? positional[2] : "{}");
  if (!request) return Usage(err, request.Text());

  std::string response;
  const grpc::Status status =
      CallUnary(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()),
                ApiMethodPath(**method), *request, timeout, &response);
  if (!status.ok()) {
    err << StatusCodeName(status.error_code()) << " (" << static_cast<int>(status.error_code())
        << "): " << status.error_message() << "\n";
    return kExitCallFailed;
  }
  const auto json = ResponseToJson(**method, response);
  if (!json) {
    err << "agent-cli: " << json.Text() << "\n";
    return kExitCallFailed;
  }
  out << *json << "\n";
  return kExitOk;
}

}  // namespace agentcli
