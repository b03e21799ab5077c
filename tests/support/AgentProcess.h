// AgentProcess: runs the real lorm-agent as a child process inside network
// and mount namespaces of its own, so that the host's interfaces and its
// core-pattern file are never touched: the namespace gets a veth pair with
// an address (for a non-loopback interface) and a bind mount of a temporary
// file over the core-pattern file. On request the stand-in cluster
// (lorm-cluster-sim) runs in the same namespace as the management server,
// on loopback. A caller that must reach the agent's or the stand-in's ports
// (a client, a benchmark) joins the namespaces itself (JoinNamespaces).
//
// Every wait is bounded; a child still running at destruction is killed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"

class AgentProcess {
 public:
  // Whether this host lets an unprivileged namespace with its own network
  // and mounts be made; the reason in `why` when not. False when the kernel
  // refuses them, for the caller to skip with `why`; also false, after
  // recording a failure of the running test with `why`, when the probe does
  // not finish within kStartLimit: a slow host fails its tests instead of
  // skipping them, however the caller goes on.
  static bool NamespacesAvailable(std::string& why);

  // `address`: the IPv4 address with prefix (10.9.2.3/24) given to the veth
  // interface, or "" for a namespace with loopback only.
  explicit AgentProcess(std::string address = "10.9.2.3/24");
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // The arguments of a start-up that succeeds in the namespace, then `extra`
  // (later ones win).
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const;

  // Before Start: runs lorm-cluster-sim with `sim_args` in the namespace,
  // with loopback up, before the agent starts; it is stopped at destruction.
  void WithClusterSim(std::vector<std::string> sim_args) { sim_args_ = std::move(sim_args); }
  // Before Start: shell commands run in the namespace (as its root) before
  // the stand-in and the agent start; a failure ends the start with exit
  // code 95.
  void WithSetup(std::string script) { setup_ = std::move(script); }
  // Before Start: the agent alone (not the stand-in) starts with these
  // open-files limits (RLIMIT_NOFILE), both at most the inherited ones; 0:
  // the inherited one.
  void WithOpenFilesLimit(unsigned long soft, unsigned long hard) {
    nofile_soft_ = soft;
    nofile_hard_ = hard;
  }
  void Start(const std::vector<std::string>& args);
  // Waits for the end of the child; false when it still runs after `limit`.
  bool Wait(std::chrono::milliseconds limit);
  // The exit code, or 128 + signal for a child ended by a signal.
  int ExitCode() const { return exit_code_; }
  void Signal(int signal) const { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  // The stand-in's process id once it runs; 0 without one.
  pid_t SimPid() const;
  // Waits until the stand-in has exited: gone, or a zombie (its parent, the
  // agent, does not reap it). Until then it may still answer the
  // connections it holds. False when it still runs after `limit`.
  bool WaitForSimExit(std::chrono::milliseconds limit) const;

  std::string Stderr() const;
  std::string Log() const;
  // Waits until the log holds `text`; false after `limit`.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) const;
  // Waits until the log holds `text` at least `count` times; false after
  // `limit`.
  bool WaitForLogCount(const std::string& text, size_t count, std::chrono::milliseconds limit) const;
  // How often the log holds `text`.
  size_t LogCount(const std::string& text) const;
  // The kernel names of the child's threads.
  std::vector<std::string> ThreadNames() const;
  std::string CorePattern() const;
  // Moves the calling process into the child's user and network namespaces,
  // so that it reaches the child's loopback and ports; call once the agent
  // runs (after its first log line). The caller must still have a single
  // thread: the kernel refuses a change of user namespace to a process with
  // more. False with the reason in `why` when the kernel refuses.
  bool JoinNamespaces(std::string& why) const;
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string address_;
  std::vector<std::string> sim_args_;
  std::string setup_;
  unsigned long nofile_soft_ = 0;
  unsigned long nofile_hard_ = 0;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};
