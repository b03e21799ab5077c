/*
 * Prints the agent's name and version, then exits with 0.
 */
#include <cstdio>

#include "app/Version.h"

int main() {
  std::printf("lorm-agent %s\n", AgentVersion());
  return 0;
}
