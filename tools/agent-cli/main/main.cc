// agent-cli: calls one method of the agent's management API; see AgentCli.h.
#include <iostream>
#include <string_view>
#include <vector>

#include "agent-cli/AgentCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return agentcli::RunAgentCli(args, std::cout, std::cerr);
}
