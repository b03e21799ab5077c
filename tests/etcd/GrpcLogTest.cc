/*
 * Checks how gRPC's log messages reach a file: the line format and appending, the single warning
 * when the file cannot be opened, and the process-wide routing through gpr_log. The first two
 * tests hand-build messages for a GrpcLogFile.
 */
#include "etcd/GrpcLog.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "common/toolkit/LogCapture.h"
#include "support/TempDir.h"

namespace {

// The result keeps the text pointer without copying, so the text must outlive it; the callers pass
// literals. Severity INFO is the 1 in the expected lines.
gpr_log_func_args Message(const char* text, int line = 42) {
  gpr_log_func_args args{};
  args.file = "chttp2_transport.cc";
  args.line = line;
  args.severity = GPR_LOG_SEVERITY_INFO;
  args.message = text;
  return args;
}

TEST(GrpcLogTest, AppendsWholeLinesToAnExistingFile) {
  TempDir dir;
  std::string path = dir.Write("grpc.log", "earlier line\n");
  etcd::GrpcLogFile file(path);
  auto first = Message("first");
  auto second = Message("second", 7);
  file.Write(&first);
  file.Write(&second);
  long tid = syscall(SYS_gettid);
  EXPECT_EQ(ReadWholeFile(path), fmt::format("earlier line\nchttp2_transport.cc:42 1: {}: first\n"
                                             "chttp2_transport.cc:7 1: {}: second\n",
                                             tid, tid));
}

TEST(GrpcLogTest, UnopenableFileWarnsOnce) {
  TempDir dir;
  // Nothing creates the directory "missing", so the open fails for lack of a parent.
  std::string path = dir.File("missing/grpc.log");
  LogCapture log;
  etcd::GrpcLogFile file(path);
  for (int i = 0; i < 5; ++i) {
    auto args = Message("dropped");
    file.Write(&args);
  }
  EXPECT_EQ(log.Find("WARN", "Unable to open log file: " + path).size(), 1u);
}

TEST(GrpcLogTest, RoutingWritesDebugMessages) {
  TempDir dir;
  std::string path = dir.Write("routed.log", "kept\n");
  etcd::SetGrpcLog(path);
  gpr_log(GPR_DEBUG, "%s", "routed debug line");
  std::string text = ReadWholeFile(path);
  // Position 0 means the earlier content still leads the file. The new line is searched for by its
  // tail, because gpr_log puts this source file and line in front.
  EXPECT_EQ(text.rfind("kept\n", 0), 0u);
  EXPECT_NE(text.find(fmt::format(" 0: {}: routed debug line\n", syscall(SYS_gettid))), std::string::npos) << text;
  // The routing stays for the rest of the binary: gRPC offers no way back
  // to its default function; only the verbosity is lowered again.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
}

}  // namespace
