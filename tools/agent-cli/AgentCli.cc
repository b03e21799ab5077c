/*
 * Turns command-line arguments into one gRPC call and an exit code. RunAgentCli separates options
 * from positional arguments and completes the address. It then has the ApiCall functions find the
 * method, encode the JSON request, make the call and decode the answer. The method name and the
 * request are checked before a channel is created, so exit code 2 means that nothing was sent.
 */
#include "agent-cli/AgentCli.h"

#include <algorithm>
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
constexpr std::string_view kHelp =
    "\n"
    "Calls one method of the agent's management API with a JSON request and\n"
    "prints the JSON answer on one line.\n"
    "\n"
    "  ADDRESS    host:port of the agent's API; a host without a port means\n"
    "             port 8000 (the agent's default http_port)\n"
    "  JSON       the request in protobuf's JSON form; {} when left out\n"
    "  --timeout=SECONDS  the longest wait for the answer (default 60)\n"
    "  --list     prints every service and method with the request's fields\n"
    "  --help     prints this text\n"
    "\n"
    "Exit codes: 0 answered; 1 the call ended with another status (printed as\n"
    "\"NAME (code): message\") or its answer did not decode; 2 wrong arguments.\n"
    "\n"
    "Example: agent-cli 127.0.0.1:8000 PaskAgent.Acl/ListAcl '{\"path\": \"/data\"}'\n";
constexpr std::string_view kTimeoutFlag = "--timeout=";
constexpr std::string_view kDefaultPort = "8000";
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
  // from_chars stops at the first character that is not a digit, so "10s" parses as 10 but leaves
  // `end` short of the text's end and is refused. A number too large for long sets `ec`, and "-5"
  // parses but falls below 1.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::string WithDefaultPort(std::string_view address) {
  const std::string text(address);
  // In brackets only a closing "]" at the very end means that the port is missing: "[fd00::1]"
  // becomes "[fd00::1]:8000", while "[fd00::1]:9000" stays as it is.
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close != std::string_view::npos && close + 1 == address.size()) return text + ":" + std::string(kDefaultPort);
    return text;
  }
  const size_t colons = std::count(address.begin(), address.end(), ':');
  if (colons == 0) return text + ":" + std::string(kDefaultPort);
  // A bare IPv6 address: two colons or more, and no scheme separator "/".
  if (colons >= 2 && address.find('/') == std::string_view::npos) {
    return "[" + text + "]:" + std::string(kDefaultPort);
  }
  return text;
}

int RunAgentCli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  std::chrono::seconds timeout = kDefaultTimeout;
  std::vector<std::string_view> positional;
  // Help has a pass of its own so that it wins over a bad option or a missing argument anywhere on
  // the line.
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsage << kHelp;
      return kExitOk;
    }
  }
  for (std::string_view arg : args) {
    // Handled in argument order: an invalid option before --list still ends with the usage error,
    // while whatever follows --list is not looked at.
    if (arg == "--list") {
      out << ListApiMethods();
      return kExitOk;
    }
    if (arg.starts_with(kTimeoutFlag)) {
      const std::optional<std::chrono::seconds> parsed = ParseTimeout(arg.substr(kTimeoutFlag.size()));
      if (!parsed) return Usage(err, "invalid " + std::string(arg));
      // When the flag is repeated, the last value counts.
      timeout = *parsed;
    } else if (arg.starts_with("--")) {
      return Usage(err, "unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return Usage(err, "wrong number of arguments");
  if (positional[0].empty()) return Usage(err, "empty address");
  const std::string address = WithDefaultPort(positional[0]);

  const auto method = FindApiMethod(positional[1]);
  if (!method) return Usage(err, method.Text());
  const auto request = RequestFromJson(**method, positional.size() == 3 ? positional[2] : "{}");
  if (!request) return Usage(err, request.Text());

  std::string response;
  // Creating the channel does not connect yet; an unreachable address shows up as the status of
  // the call and so exits with 1, not 2.
  const grpc::Status status =
      CallUnary(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()),
                ApiMethodPath(**method), *request, timeout, &response);
  if (!status.ok()) {
    err << StatusCodeName(status.error_code()) << " (" << static_cast<int>(status.error_code()) << ")";
    if (!status.error_message().empty()) err << ": " << status.error_message();
    err << "\n";
    return kExitCallFailed;
  }
  // The call has already succeeded here, so whatever the method did on the agent stands even if
  // its answer cannot be printed.
  const auto json = ResponseToJson(**method, response);
  if (!json) {
    err << "agent-cli: " << json.Text() << "\n";
    return kExitCallFailed;
  }
  out << *json << "\n";
  return kExitOk;
}

}  // namespace agentcli
