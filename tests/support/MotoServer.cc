#include "support/MotoServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPrepareLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(50);
// The exit code of a child whose exec failed.
constexpr int kExecFailed = 127;

// Runs `argv` in a new process group with stdout and stderr to files;
// `env` entries ("NAME=value") are added to the environment. Everything the
// child needs is made before fork, so that the child only calls functions
// that are safe in a copy of a threaded process.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; entry++) envp.push_back(*entry);
  envp.push_back(nullptr);
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = out_fd < 0 || err_fd < 0 ? -1 : fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(kExecFailed);
    execvpe(args[0], args.data(), envp.data());
    _exit(kExecFailed);
  }
  if (pid > 0) setpgid(pid, pid);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  return pid;
}

// Waits for `pid` until `limit`; its exit code, 128 + signal, or -1 when it
// still runs.
int WaitExit(pid_t pid, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(kPoll);
  }
}

void KillGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  if (WaitExit(pid, kStopLimit) < 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Children of the server that outlived it go with the group too.
  kill(-pid, SIGKILL);
}

std::string Tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

}  // namespace

MotoServer::MotoServer(std::vector<std::string> buckets) : buckets_(std::move(buckets)) {
  Start();
  if (Ok()) Prepare();
}

MotoServer::~MotoServer() {
  if (pid_ > 0) KillGroup(pid_);
}

void MotoServer::Start() {
  std::string out = dir_.File("moto.out");
  std::string err = dir_.File("moto.err");
  // The first three requests go unchecked; moto_stand.py uses exactly those.
  pid_ = Spawn({"moto_server", "-H", "127.0.0.1", "-p", "0"}, {"INITIAL_NO_AUTH_ACTION_COUNT=3"}, out, err);
  if (pid_ < 0) {
    error_ = "MotoServer: fork failed";
    return;
  }
  const std::string marker = "Running on http://127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadWholeFile(err) + ReadWholeFile(out);
    size_t at = text.find(marker);
    if (at != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + marker.size());
      if (port_ > 0) return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      error_ = code == kExecFailed
                   ? "MotoServer: moto_server could not be run; is it installed (pip install 'moto[server]') and "
                     "on PATH? " + Tail(ReadWholeFile(err))
                   : "MotoServer: moto_server exited with code " + std::to_string(code) + ": " + Tail(text);
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
  error_ = "MotoServer: moto_server did not report its port in time: " + Tail(ReadWholeFile(err));
}

void MotoServer::Prepare() {
  const char* source = std::getenv("LORM_SOURCE_DIR");
  if (!source) {
    error_ = "MotoServer: LORM_SOURCE_DIR is not set (run the tests through ctest)";
    return;
  }
  std::vector<std::string> argv = {"python3", std::string(source) + "/tests/support/moto_stand.py", "--port",
                                   std::to_string(port_)};
  for (const std::string& bucket : buckets_) {
    argv.push_back("--bucket");
    argv.push_back(bucket);
  }
  std::string out = dir_.File("stand.out");
  std::string err = dir_.File("stand.err");
  pid_t stand = Spawn(argv, {}, out, err);
  if (stand < 0) {
    error_ = "MotoServer: fork failed";
    return;
  }
  int code = WaitExit(stand, kPrepareLimit);
  if (code < 0) {
    KillGroup(stand);
    error_ = "MotoServer: moto_stand.py did not finish in time";
    return;
  }
  if (code != 0) {
    error_ = "MotoServer: moto_stand.py failed with code " + std::to_string(code) + ": " + Tail(ReadWholeFile(err));
    return;
  }
  std::istringstream lines(ReadWholeFile(out));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("access_key=", 0) == 0) access_key_ = line.substr(11);
    if (line.rfind("secret_key=", 0) == 0) secret_key_ = line.substr(11);
  }
  if (access_key_.empty() || secret_key_.empty()) error_ = "MotoServer: moto_stand.py printed no key pair";
}
