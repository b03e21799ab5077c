// RunInChild: runs a function in a forked child process and answers the
// text it returned, read through a pipe. For what must not touch the test
// process itself: other open descriptions of a lock file, another user id,
// a mount namespace of its own.
//
// The wait is bounded: a child still running after `limit` is killed, and
// the answer ends with a line kChildTimedOut. An exception that leaves `body` is
// answered as "exception: " and its text.
#pragma once

#include <chrono>
#include <functional>
#include <string>

inline constexpr char kChildTimedOut[] = "(the child did not finish in time)";

std::string RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit);
