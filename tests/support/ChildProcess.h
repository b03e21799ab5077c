// ChildProcess: the few process helpers that tests and benchmarks use to
// run a local server: start a program in a process group of its own with
// its output in files, wait for its end with a bound, and end its group.
//
// Threading: any thread; each call works on the child it is given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// The exit code of a child whose exec failed.
inline constexpr int kExecFailed = 127;

// Runs `argv` in a new process group with stdout and stderr to files;
// `env` entries ("NAME=value") come before the inherited environment. The
// child's pid, or -1 when it could not be started.
pid_t SpawnInGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
                   const std::string& err);

// Waits for `pid` until `limit`; its exit code, 128 + signal, or -1 when it
// still runs.
int WaitExit(pid_t pid, std::chrono::steady_clock::duration limit);

// Ends the process group led by `pid` (SIGTERM, then SIGKILL after five
// seconds) and reaps the leader.
void KillGroup(pid_t pid);
