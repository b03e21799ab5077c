// Builds the agent's Config from the command line the way the program does and
// reports the outcome as a user sees it: "Error: <text>" on standard error and
// exit code 1 for a configuration error; otherwise every key with its value,
// secrets masked, on standard output.
#include <cstdio>
#include <exception>

#include "common/config/Config.h"
#include "common/toolkit/NamedException.h"

int main(int argc, char** argv) {
  try {
    Config config(argc, argv);
    for (const auto& [key, item] : config.GetKeyMap()) {
      std::string value = config.IsSecretItem(item) ? AbstractConfig::kSecretMask : item->StrVal();
      std::printf("%s: %s\n", key.c_str(), value.c_str());
    }
    return 0;
  } catch (const InvalidConfigException& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
