#include "support/AgentProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/TaskState.h"
#include "support/WaitUntil.h"

namespace {

// For the stand-in to bind its ports: as long as the agent's own start may
// take under load.
constexpr std::chrono::seconds kSimReadyLimit{20};

std::string BuildDir() {
  const char* build = std::getenv("LORM_BUILD_DIR");
  return build ? build : ".";
}

std::string AgentBinary() { return BuildDir() + "/src/app/lorm-agent"; }
std::string SimBinary() { return BuildDir() + "/tools/cluster-sim/main/lorm-cluster-sim"; }

// Runs `script` with sh in fresh user, network and mount namespaces (root
// inside, mapped to the caller); the script's standard error goes to `err`.
pid_t SpawnInNamespaces(const std::string& script, const std::string& err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  std::string with_path = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + script;
  execlp("unshare", "unshare", "--user", "--map-root-user", "--net", "--mount", "sh", "-c", with_path.c_str(),
         static_cast<char*>(nullptr));
  _exit(127);
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool AgentProcess::NamespacesAvailable(std::string& why) {
  TempDir dir;
  std::string err = dir.File("probe.err");
  std::string target = dir.Write("probe", "x");
  pid_t pid = SpawnInNamespaces("mount --bind " + Quote(target) + " /proc/sys/kernel/core_pattern && "
                                "ip link add v0 type veth peer name v1",
                                err);
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, kStartLimit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // Not a refusal: the host may well have the namespaces, so the test
    // must not pass as skipped.
    why = "the namespace probe (unshare, mount --bind, ip link add) did not finish within " +
          std::to_string(kStartLimit.count()) + " ms";
    const std::string said = ReadWholeFile(err);
    if (!said.empty()) why += ": " + said;
    ADD_FAILURE() << why;
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = "cannot make user, network and mount namespaces with a veth pair here: " + ReadWholeFile(err);
  return false;
}

AgentProcess::AgentProcess(std::string address) : address_(std::move(address)) {
  dir_.Write("core_pattern", "core");
  // One network plane over every IPv4 address of the namespace: the pools
  // reach a peer NIC only from a local NIC of its plane, and the stand-in's
  // extra NICs on 127.0.0.x must be reachable from the veth address.
  dir_.Write("net_plane.yaml", "net_configs:\n  - net_name: net0\n    cidr:\n      ipv4: 0.0.0.0/0\n");
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && exit_code_ < 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // The stand-in outlives the agent (the shell that started it became the
  // agent); it stops on SIGTERM by itself.
  pid_t sim = SimPid();
  if (sim > 0) {
    kill(sim, SIGTERM);
    // A stand-in a test stopped takes the signal once it runs again.
    kill(sim, SIGCONT);
  }
}

pid_t AgentProcess::SimPid() const {
  return static_cast<pid_t>(std::atoi(ReadWholeFile(dir_.File("sim.pid")).c_str()));
}

bool AgentProcess::WaitForSimExit(std::chrono::milliseconds limit) const {
  const pid_t sim = SimPid();
  if (sim <= 0) return true;
  return WaitUntil([sim] { return ProcessEnded(sim); }, limit);
}

std::vector<std::string> AgentProcess::Args(std::vector<std::string> extra) const {
  std::vector<std::string> args = {"cluster_addr=127.0.0.1",
                                   "local_ip=10.9.2.3",
                                   "log_file=" + dir_.File("agent.log"),
                                   "cidr_priority_file=" + dir_.File("net_plane.yaml"),
                                   "conn_subnet_filter_file=",
                                   "nr_workers=3",
                                   "nr_sub_workers=2",
                                   "websrv_nr_workers=2"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

void AgentProcess::Start(const std::vector<std::string>& args) {
  // The bind mount must succeed before the agent runs: without it the agent
  // would write the host's core pattern.
  std::string script = "mount --bind " + Quote(dir_.File("core_pattern")) + " /proc/sys/kernel/core_pattern || exit 97; ";
  if (!address_.empty()) {
    script += "ip link add v0 type veth peer name v1 && ip addr add " + address_ +
              " dev v0 && ip link set v0 up && ip link set v1 up || exit 98; ";
  }
  if (!setup_.empty()) script += "{ " + setup_ + "; } || exit 95; ";
  if (!sim_args_.empty()) {
    script += "ip link set lo up || exit 96; " + Quote(SimBinary());
    // Appended piece by piece: g++ -O3 sees a false overlap in " " + string&&.
    for (const std::string& arg : sim_args_) script.append(" ").append(Quote(arg));
    script += " >" + Quote(dir_.File("sim.out")) + " 2>" + Quote(dir_.File("sim.err")) + " & echo $! >" +
              Quote(dir_.File("sim.pid")) + "; ";
    // The stand-in prints its ports once all are bound; wait for that (or
    // its end).
    script += ShellWaitFor("[ -s " + Quote(dir_.File("sim.out")) + " ] || ! kill -0 $!", kSimReadyLimit) + "; ";
  }
  // Lowered, the soft limit first: it may never pass the hard one.
  if (nofile_soft_ != 0) script += "ulimit -S -n " + std::to_string(nofile_soft_) + " || exit 94; ";
  if (nofile_hard_ != 0) script += "ulimit -H -n " + std::to_string(nofile_hard_) + " || exit 94; ";
  script += "exec " + Quote(AgentBinary());
  for (const std::string& arg : args) script.append(" ").append(Quote(arg));
  pid_ = SpawnInNamespaces(script, dir_.File("stderr"));
}

bool AgentProcess::Wait(std::chrono::milliseconds limit) {
  if (exit_code_ >= 0) return true;
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, limit)) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::string AgentProcess::Stderr() const { return ReadWholeFile(dir_.File("stderr")); }

std::string AgentProcess::Log() const {
  std::ifstream in(dir_.File("agent.log"));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool AgentProcess::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit, std::chrono::milliseconds(20));
}

size_t AgentProcess::LogCount(const std::string& text) const {
  const std::string log = Log();
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
  return count;
}

bool AgentProcess::WaitForLogCount(const std::string& text, size_t count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return LogCount(text) >= count; }, limit, std::chrono::milliseconds(20));
}

std::vector<std::string> AgentProcess::ThreadNames() const {
  std::vector<std::string> names;
  std::string task_dir = "/proc/" + std::to_string(pid_) + "/task";
  DIR* dir = opendir(task_dir.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(task_dir + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string AgentProcess::CorePattern() const { return ReadWholeFile(dir_.File("core_pattern")); }

bool AgentProcess::JoinNamespaces(std::string& why) const {
  // Both are opened first: the user namespace joined first changes what the
  // caller may open.
  std::string ns_dir = "/proc/" + std::to_string(pid_) + "/ns/";
  int user_fd = open((ns_dir + "user").c_str(), O_RDONLY | O_CLOEXEC);
  int net_fd = open((ns_dir + "net").c_str(), O_RDONLY | O_CLOEXEC);
  bool joined = false;
  if (user_fd < 0 || net_fd < 0) {
    why = "cannot open the namespaces of " + ns_dir + ": " + std::strerror(errno);
  } else if (setns(user_fd, CLONE_NEWUSER) != 0) {
    why = std::string("cannot join the user namespace: ") + std::strerror(errno);
  } else if (setns(net_fd, CLONE_NEWNET) != 0) {
    why = std::string("cannot join the network namespace: ") + std::strerror(errno);
  } else {
    joined = true;
  }
  if (user_fd >= 0) close(user_fd);
  if (net_fd >= 0) close(net_fd);
  return joined;
}
