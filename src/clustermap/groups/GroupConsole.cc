#include "clustermap/groups/GroupConsole.h"

#include <cstdio>

namespace {
// Under the stream's lock, so lines of concurrent requests never interleave.
void WriteLine(FILE* stream, std::string_view line) {
  flockfile(stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  funlockfile(stream);
}
}  // namespace

void GroupConsole::Out(std::string_view line) { WriteLine(stdout, line); }

void GroupConsole::Err(std::string_view line) { WriteLine(stderr, line); }

GroupConsole& GroupConsole::Std() {
  static GroupConsole console;
  return console;
}
