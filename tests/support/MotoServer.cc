#include "support/MotoServer.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <sys/wait.h>

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace moto_server {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
// In a namespace the store starts beside the stand-in and the agent.
constexpr auto kNamespaceStartLimit = std::chrono::seconds(60);
// Bounds every run of moto_stand.py, not only the one made by Prepare.
constexpr auto kPrepareLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(50);
// The README's recipe ("Run the tests"): Debian 12's Python takes pip
// installs only in a virtual environment.
constexpr const char* kInstallHint =
    "apt-get install python3-venv; python3 -m venv /opt/moto; /opt/moto/bin/pip install 'moto[server]'; "
    "export PATH=/opt/moto/bin:$PATH";

// Keeps the last 2000 bytes, since a Python traceback names its error at the end.
std::string Tail(const std::string& text) {
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace
}  // namespace moto_server

// `$!` is read in the same subshell that put the server in the background, so the file gets the
// server's pid. The wait also ends when that process is gone, so a server that dies at once does
// not use up the limit. The paths stand in single quotes and must not contain one.
std::string MotoLaunchCommands(const std::string& source, int port, const std::string& out, const std::string& err,
                               const std::string& pid_file, int unchecked) {
  const std::string env = unchecked != 0 ? "INITIAL_NO_AUTH_ACTION_COUNT=" + std::to_string(unchecked) + " " : "";
  return "(" + env + "python3 '" + source + "/tests/support/moto_launch.py' -H 127.0.0.1 -p " + std::to_string(port) +
         " >'" + out + "' 2>'" + err + "' & echo $! >'" + pid_file + "') && " +
         ShellWaitFor("grep -qs 'Running on' '" + out + "' '" + err + "' || ! kill -0 $(cat '" + pid_file + "')",
                      moto_server::kNamespaceStartLimit);
}

MotoServer::MotoServer(std::vector<std::string> buckets, Tls tls) : buckets_(std::move(buckets)), tls_(std::move(tls)) {
  Start();
  if (Ok()) Prepare();
}

// `pid_` is positive only while a child is unreaped. A reaped pid may belong to another process by
// now, so it must not be signalled.
MotoServer::~MotoServer() {
  if (pid_ > 0) KillGroup(pid_);
}

void MotoServer::Start() {
  std::string out = dir_.File("moto.out");
  std::string err = dir_.File("moto.err");
  // The first three requests go unchecked; moto_stand.py uses exactly those.
  const char* source = std::getenv("LORM_SOURCE_DIR");
  if (!source) {
    error_ = "MotoServer: LORM_SOURCE_DIR is not set (run the tests through ctest)";
    return;
  }
  // moto_server, with its S3 signature check following S3's encoding rules.
  std::vector<std::string> argv = {
      "python3", std::string(source) + "/tests/support/moto_launch.py", "-H", "127.0.0.1", "-p", "0"};
  // Only the certificate is tested, so `key_file` must be set along with it.
  if (!tls_.cert_file.empty()) argv.insert(argv.end(), {"-c", tls_.cert_file, "-k", tls_.key_file});
  pid_ = SpawnInGroup(argv, {"INITIAL_NO_AUTH_ACTION_COUNT=3"}, out, err);
  if (pid_ < 0) {
    error_ = "MotoServer: fork failed";
    return;
  }
  // The scheme is part of the marker and the port follows it directly, so the number can be parsed
  // from the marker's end.
  const std::string marker = tls_.cert_file.empty() ? "Running on http://127.0.0.1:" : "Running on https://127.0.0.1:";
  // Ends with the port, or with the server's exit and its error.
  const bool ended = WaitUntil(
      [&] {
        std::string text = ReadWholeFile(err) + ReadWholeFile(out);
        size_t at = text.find(marker);
        if (at != std::string::npos) {
          port_ = std::atoi(text.c_str() + at + marker.size());
          // atoi gives 0 when the digits are not written yet; the next poll then reads the files
          // again.
          if (port_ > 0) return true;
        }
        int status = 0;
        // waitpid returns 0 while the server runs, which keeps the polling going. Once it returns
        // the pid, the child is reaped.
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Death by a signal is reported as a shell does it: signal 9 gives 137.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        error_ = code == kExecFailed
                     ? "MotoServer: python3 could not be run: " + moto_server::Tail(ReadWholeFile(err))
                     : "MotoServer: moto_server exited with code " + std::to_string(code) + " (is it installed? " +
                           moto_server::kInstallHint + "): " + moto_server::Tail(text);
        return true;
      },
      moto_server::kStartLimit, moto_server::kPoll);
  // `pid_` stays set here, so the destructor still ends the slow server.
  if (!ended)
    error_ = "MotoServer: moto_server did not report its port in time: " + moto_server::Tail(ReadWholeFile(err));
}

// Sets `out` only on success and `why` only on failure. It needs the port that Start found.
bool MotoServer::RunStand(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                          std::string& out, std::string& why) const {
  const char* source = std::getenv("LORM_SOURCE_DIR");
  if (!source) {
    why = "MotoServer: LORM_SOURCE_DIR is not set (run the tests through ctest)";
    return false;
  }
  std::vector<std::string> argv = {"python3", std::string(source) + "/tests/support/moto_stand.py", "--port",
                                   std::to_string(port_)};
  if (!tls_.ca_file.empty()) argv.insert(argv.end(), {"--ca-file", tls_.ca_file});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Each run has files of its own: AssumeRole may follow Prepare.
  static int runs = 0;
  // The counter is shared by all servers of the process; the first run writes stand1.out and
  // stand1.err.
  std::string stem = dir_.File("stand" + std::to_string(++runs));
  pid_t stand = SpawnInGroup(argv, env, stem + ".out", stem + ".err");
  if (stand < 0) {
    why = "MotoServer: fork failed";
    return false;
  }
  int code = WaitExit(stand, moto_server::kPrepareLimit);
  // A negative code means the script is still running. Its pid is kept nowhere else, so its group
  // has to be killed here.
  if (code < 0) {
    KillGroup(stand);
    why = "MotoServer: moto_stand.py did not finish in time";
    return false;
  }
  if (code != 0) {
    why = "MotoServer: moto_stand.py failed with code " + std::to_string(code) + ": " +
          moto_server::Tail(ReadWholeFile(stem + ".err"));
    return false;
  }
  out = ReadWholeFile(stem + ".out");
  return true;
}

namespace moto_server {
namespace {

// The value of the line "name=value" of `text`.
std::string ValueOf(const std::string& text, const std::string& name) {
  // The name must open the line, so "access_key" does not match "secret_access_key=x". The value
  // runs to the line's end and may itself contain '='. The first match wins, and a missing name
  // gives the same empty result as an empty value.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

}  // namespace
}  // namespace moto_server

// Runs without credentials, which works because the server leaves its first requests unchecked; it
// must therefore come before any other request. Buckets "a" and "b" become `--bucket a --bucket
// b`.
void MotoServer::Prepare() {
  std::vector<std::string> arguments;
  for (const std::string& bucket : buckets_) arguments.insert(arguments.end(), {"--bucket", bucket});
  std::string out;
  if (!RunStand(arguments, {}, out, error_)) return;
  access_key_ = moto_server::ValueOf(out, "access_key");
  secret_key_ = moto_server::ValueOf(out, "secret_key");
  if (access_key_.empty() || secret_key_.empty()) error_ = "MotoServer: moto_stand.py printed no key pair";
}

// `keys` is untouched when the script fails, but is already overwritten when one of the three
// values turns out to be missing.
bool MotoServer::AssumeRole(TemporaryKeys& keys, std::string& why) const {
  std::string out;
  // The key pair goes through the environment, not the command line.
  if (!RunStand({"--assume-role"}, {"AWS_ACCESS_KEY_ID=" + access_key_, "AWS_SECRET_ACCESS_KEY=" + secret_key_}, out,
                why))
    return false;
  keys = {moto_server::ValueOf(out, "access_key"), moto_server::ValueOf(out, "secret_key"),
          moto_server::ValueOf(out, "session_token")};
  if (keys.access_key.empty() || keys.secret_key.empty() || keys.session_token.empty()) {
    why = "MotoServer: moto_stand.py printed no temporary keys";
    return false;
  }
  return true;
}

// `ids` is replaced only after a successful run. No open uploads is a success with an empty list.
bool MotoServer::OpenUploads(const std::string& bucket, std::vector<std::string>& ids, std::string& why) const {
  std::string out;
  if (!RunStand({"--list-uploads", bucket},
                {"AWS_ACCESS_KEY_ID=" + access_key_, "AWS_SECRET_ACCESS_KEY=" + secret_key_}, out, why))
    return false;
  ids.clear();
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("upload=", 0) == 0) ids.push_back(line.substr(7));
  return true;
}
