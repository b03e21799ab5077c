// S3rver: the local S3 store of the S3 benchmarks, s3rver on a free
// loopback port with one bucket, installed with npm into a folder of the
// build tree when it is missing. It takes s3rver's own key pair (kAccessKey,
// kSecretKey) and unsigned requests alike. Its data lives under a run
// folder of its own, removed with the object.
//
// Threading: one thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

class S3rver {
 public:
  static constexpr char kPackage[] = "s3rver@3.7.1";
  static constexpr char kAccessKey[] = "S3RVER";
  static constexpr char kSecretKey[] = "S3RVER";

  // Starts s3rver from `install_dir` (installing it there first when
  // needed) with `bucket`. Ok() is false, with Why() saying why, when that
  // cannot be done.
  S3rver(const std::string& install_dir, const std::string& bucket) {
    std::string program = FindOrInstall(install_dir);
    if (program.empty()) return;
    root_ = install_dir + "/run-" + std::to_string(getpid());
    Start(program, bucket);
  }
  ~S3rver() {
    if (pid_ > 0) KillGroup(pid_);
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  // The start of every S3 benchmark: s3rver from LORM_S3RVER_DIR, or else
  // from `default_dir`; null when it cannot run, after printing that
  // `title` is skipped and why.
  static std::unique_ptr<S3rver> ForBenchmark(const char* title, const std::string& default_dir,
                                              const std::string& bucket) {
    const char* dir = std::getenv("LORM_S3RVER_DIR");
    auto s3rver = std::make_unique<S3rver>(dir ? dir : default_dir, bucket);
    if (s3rver->Ok()) return s3rver;
    std::printf("%s skipped: %s\n", title, s3rver->Why().c_str());
    return nullptr;
  }

  bool Ok() const { return pid_ > 0; }
  const std::string& Why() const { return why_; }
  // "127.0.0.1:PORT".
  const std::string& Endpoint() const { return endpoint_; }
  // The store's process, for its CPU figures (ProcessCpuSecondsOf).
  pid_t Pid() const { return pid_; }
  // A folder for the benchmark's own files, removed with the object.
  const std::string& Root() const { return root_; }

 private:
  static constexpr auto kInstallLimit = std::chrono::minutes(5);
  static constexpr auto kStartLimit = std::chrono::seconds(30);

  std::string FindOrInstall(const std::string& dir) {
    const std::string program = dir + "/node_modules/.bin/s3rver";
    if (access(program.c_str(), X_OK) == 0) return program;
    std::filesystem::create_directories(dir);
    std::printf("Installing %s into %s\n", kPackage, dir.c_str());
    std::fflush(stdout);
    pid_t npm = SpawnInGroup(
        {"npm", "install", "--prefix", dir, "--no-audit", "--no-fund", "--loglevel=error", kPackage}, {},
        dir + "/npm.out", dir + "/npm.err");
    int code = npm < 0 ? -1 : WaitExit(npm, kInstallLimit);
    if (npm > 0 && code < 0) KillGroup(npm);
    if (code == 0 && access(program.c_str(), X_OK) == 0) return program;
    why_ = code == kExecFailed ? "npm could not be run"
                               : "npm install " + std::string(kPackage) + " failed (code " + std::to_string(code) +
                                     "): " + ReadWholeFile(dir + "/npm.err");
    return "";
  }

  void Start(const std::string& program, const std::string& bucket) {
    const std::string data = root_ + "/data";
    std::filesystem::create_directories(data);
    const std::string out = root_ + "/s3rver.out";
    pid_t pid = SpawnInGroup({program, "-d", data, "-a", "127.0.0.1", "-p", "0", "--configure-bucket", bucket}, {},
                             out, root_ + "/s3rver.err");
    if (pid < 0) {
      why_ = "s3rver could not be started";
      return;
    }
    const std::string marker = "S3rver listening on 127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = ReadWholeFile(out);
      size_t at = text.find(marker);
      if (at != std::string::npos && std::atoi(text.c_str() + at + marker.size()) > 0) {
        endpoint_ = "127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + marker.size()));
        pid_ = pid;
        return;
      }
      if (WaitExit(pid, std::chrono::milliseconds(50)) >= 0) {
        why_ = "s3rver ended: " + ReadWholeFile(root_ + "/s3rver.err");
        return;
      }
    }
    KillGroup(pid);
    why_ = "s3rver did not report its port in time";
  }

  pid_t pid_ = -1;
  std::string root_;
  std::string endpoint_;
  std::string why_;
};
