// AgentCli: the command line of agent-cli, a client that calls one unary
// method of the management API with a JSON request and prints the JSON answer.
//
//   agent-cli [--timeout=SECONDS] ADDRESS PaskAgent.<Service>/<Method> [JSON]
//   agent-cli --list | --help
//
// ADDRESS is host:port of the agent's API (plain TCP; a host alone means
// port 8000); JSON defaults to "{}". On success the answer is printed to
// `out` as one line and the exit code is 0. A call that ends with another
// status prints "<CODE NAME> (<number>): <status message>" to `err` (without
// the colon part when the status has no message) and exits with 1, as does
// an answer that does not decode. --help prints the usage and --list every
// method of the schema to `out`, both with exit code 0. Wrong arguments, an unknown method or a request that does not parse
// print the reason and the usage to `err` and exit with 2, without a call.
// Thread-safe as ApiCall is; the streams are the caller's.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace agentcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCallFailed = 1;
inline constexpr int kExitUsage = 2;

// `address` with port 8000 added when it names no port ("10.0.0.5",
// "[fd00::1]", a bare IPv6 address). A gRPC target with a scheme
// ("unix:/run/a.sock", "dns:///host:1") is taken as it is.
std::string WithDefaultPort(std::string_view address);

// Runs the command line `args` (without the program name).
int RunAgentCli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace agentcli
