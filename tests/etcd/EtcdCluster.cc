/*
 * Runs a throwaway etcd cluster as child processes on loopback and answers questions about it
 * through Maintenance.Status calls and etcdctl. The constructor picks ports, starts the members
 * and waits until each one reports a leader, retrying on new ports when a member dies early. It
 * reports failure only by leaving ready_ unset, so callers check Ready() first. endpoints_ and
 * pids_ run in parallel, with index i standing for member m{i}, and the destructor kills whatever
 * was started.
 */
#include "etcd/EtcdCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include "etcd/proto/rpc.grpc.pb.h"
#include "support/ChildProcess.h"

namespace {

// A member elects itself in about a second; a loaded two-core machine running
// the sanitized suite beside it has taken more than 30.
constexpr auto kStartLimit = std::chrono::seconds(90);
// All attempts share the one kStartLimit; a retry does not get a fresh 90 seconds.
constexpr int kStartAttempts = 3;

// Ports the kernel hands out for 127.0.0.1 right now, each socket held until
// all are chosen so that no two of them are the same port.
std::vector<uint16_t> FreeLoopbackPorts(int count) {
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Stays 0 when the socket, bind or getsockname call fails, so the result still has count
    // entries.
    uint16_t port = 0;
    // sin_port is 0 here, which asks the kernel to choose; getsockname then reads the chosen port
    // back into addr.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    fds.push_back(fd);
    ports.push_back(port);
  }
  // From here the ports are free for any process until etcd binds them, which is the gap the
  // constructor's retry covers.
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return ports;
}

// One Maintenance.Status call; false when it failed.
bool MemberStatus(const std::string& endpoint, etcdserverpb::StatusResponse* response,
                  std::chrono::system_clock::time_point deadline) {
  auto channel = grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials());
  // A gRPC channel connects lazily; this call starts the connection and waits for it.
  if (!channel->WaitForConnected(deadline)) return false;
  auto stub = etcdserverpb::Maintenance::NewStub(channel);
  grpc::ClientContext ctx;
  // The call gets at most 2 seconds even under a far deadline, so a member that connects but does
  // not answer cannot use it all up.
  ctx.set_deadline(std::min(deadline, std::chrono::system_clock::now() + std::chrono::seconds(2)));
  return stub->Status(&ctx, etcdserverpb::StatusRequest(), response).ok();
}

// Whether the child `pid` has ended, without reaping it: its id stays its
// process group's until KillGroup reaps it.
bool Ended(pid_t pid) {
  // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid then
  // stays 0 and the comparison fails.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

EtcdCluster::EtcdCluster(int members) {
  const auto deadline = std::chrono::system_clock::now() + kStartLimit;
  for (int attempt = 1; attempt <= kStartAttempts && !ready_; ++attempt) {
    StartMembers(members, attempt, deadline);
    if (ready_) break;
    // A member that ended lost its port to another socket of the suite
    // between our choice and its bind (the range the kernel chooses ports
    // from is shared with every connection made meanwhile): again, on new
    // ports. A member still running ran out of time: no further attempt.
    std::string why;
    // Must come before KillGroup, since a reaped child can no longer be seen as ended. The
    // collected text also decides on the retry: if it is empty, the loop stops.
    for (int i = 0; i < members; ++i)
      if (Ended(pids_[i])) why += ReadWholeFile(dir_.File(fmt::format("m{}.{}.err", i, attempt)));
    for (pid_t pid : pids_)
      if (pid > 0) KillGroup(pid);
    // StartMembers appends, so both lists must be empty for the next attempt. After a final
    // failure they stay empty, and Uris() returns nothing.
    pids_.clear();
    endpoints_.clear();
    if (why.empty()) break;
    fmt::print(stderr, "etcd member ended before the cluster was ready (attempt {}): {}\n", attempt,
               why.substr(why.size() > 2000 ? why.size() - 2000 : 0));
  }
}

// Makes one attempt and sets ready_ only at its end; each early return leaves the processes for
// the constructor to clean up. Member i listens for clients on ports[2 * i] and for peers on
// ports[2 * i + 1], so member 1 of 3 takes entries 2 and 3 of 6.
void EtcdCluster::StartMembers(int members, int attempt, std::chrono::system_clock::time_point deadline) {
  const std::vector<uint16_t> ports = FreeLoopbackPorts(2 * members);
  std::vector<uint16_t> client_ports, peer_ports;
  std::string initial;
  // A separate loop, because each member needs the complete peer list on its command line before
  // the first one starts.
  for (int i = 0; i < members; ++i) {
    client_ports.push_back(ports[2 * i]);
    peer_ports.push_back(ports[2 * i + 1]);
    if (!initial.empty()) initial += ",";
    initial += fmt::format("m{}=http://127.0.0.1:{}", i, peer_ports.back());
  }
  for (int i = 0; i < members; ++i) {
    std::string client = fmt::format("http://127.0.0.1:{}", client_ports[i]);
    std::string peer = fmt::format("http://127.0.0.1:{}", peer_ports[i]);
    endpoints_.push_back(fmt::format("127.0.0.1:{}", client_ports[i]));
    // The attempt number in the file names gives a retry an empty data directory and error output
    // of its own.
    std::vector<std::string> argv = {"/usr/bin/etcd",
                                     "--name", fmt::format("m{}", i),
                                     "--data-dir", dir_.File(fmt::format("m{}.{}.data", i, attempt)),
                                     "--listen-client-urls", client,
                                     "--advertise-client-urls", client,
                                     "--listen-peer-urls", peer,
                                     "--initial-advertise-peer-urls", peer,
                                     "--initial-cluster", initial,
                                     "--initial-cluster-state", "new",
                                     "--initial-cluster-token", "lorm-test"};
    // A failed spawn is stored too, as a negative pid, to keep the indexes aligned with
    // endpoints_.
    pids_.push_back(SpawnInGroup(argv, {}, dir_.File(fmt::format("m{}.{}.out", i, attempt)),
                                 dir_.File(fmt::format("m{}.{}.err", i, attempt))));
  }
  // Each status call waits at most until the deadline; a member that ended
  // ends the attempt at once.
  for (const auto& endpoint : endpoints_) {
    etcdserverpb::StatusResponse status;
    // A member can answer before the election is over and then reports leader 0, so an answer
    // alone is not enough. The 2 second cap brings the loop back regularly to look for ended
    // members.
    while (!(MemberStatus(endpoint, &status, std::min(deadline, std::chrono::system_clock::now() +
                                                                     std::chrono::seconds(2))) &&
             status.leader() != 0)) {
      if (std::chrono::system_clock::now() >= deadline) return;
      for (pid_t pid : pids_)
        if (pid < 0 || Ended(pid)) return;
    }
  }
  ready_ = true;
}

EtcdCluster::~EtcdCluster() {
  for (pid_t pid : pids_)
    if (pid > 0) KillGroup(pid);
}

std::vector<std::string> EtcdCluster::Uris() const {
  std::vector<std::string> uris;
  for (const auto& endpoint : endpoints_) uris.push_back("http://" + endpoint);
  return uris;
}

// Returns 0 when the member does not answer; callers take 0 as unknown.
uint64_t EtcdCluster::MemberId(size_t index) const {
  etcdserverpb::StatusResponse status;
  if (!MemberStatus(endpoints_[index], &status, std::chrono::system_clock::now() + std::chrono::seconds(5))) return 0;
  return status.header().member_id();
}

// The first member that answers decides, even if it reports 0 because it knows of no leader.
uint64_t EtcdCluster::LeaderId() const {
  for (const auto& endpoint : endpoints_) {
    etcdserverpb::StatusResponse status;
    if (MemberStatus(endpoint, &status, std::chrono::system_clock::now() + std::chrono::seconds(5)))
      return status.leader();
  }
  return 0;
}

int EtcdCluster::LeaderIndex() const {
  uint64_t leader = LeaderId();
  // Without the check for 0, an unknown leader would match the first unreachable member, whose
  // MemberId is also 0.
  for (size_t i = 0; i < endpoints_.size(); ++i)
    if (leader != 0 && MemberId(i) == leader) return static_cast<int>(i);
  return -1;
}

bool EtcdCluster::Etcdctl(const std::vector<std::string>& args, std::string* out) const {
  std::string all;
  for (const auto& endpoint : endpoints_) all += (all.empty() ? "" : ",") + endpoint;
  std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints=" + all};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = SpawnInGroup(argv, {"ETCDCTL_API=3"}, dir_.File("etcdctl.out"), dir_.File("etcdctl.err"));
  if (pid < 0) return false;
  int code = WaitExit(pid, std::chrono::seconds(30));
  // -1 means the command outlasted its 30 seconds, so it is killed here rather than left running.
  if (code == -1) KillGroup(pid);
  if (out != nullptr) *out = ReadWholeFile(dir_.File("etcdctl.out"));
  return code == 0;
}

bool EtcdCluster::MoveLeader(size_t index) const {
  uint64_t target = MemberId(index);
  // move-leader must be sent to the current leader.
  int leader = LeaderIndex();
  if (target == 0 || leader < 0) return false;
  // If the member already leads, the command is skipped, but the wait below still applies.
  if (static_cast<size_t>(leader) != index) {
    // etcdctl takes member ids in hexadecimal, so 255 is passed as ff.
    std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints=" + endpoints_[leader], "move-leader",
                                     fmt::format("{:x}", target)};
    pid_t pid = SpawnInGroup(argv, {"ETCDCTL_API=3"}, dir_.File("move.out"), dir_.File("move.err"));
    if (pid < 0) return false;
    int code = WaitExit(pid, std::chrono::seconds(30));
    if (code == -1) KillGroup(pid);
    if (code != 0) return false;
  }
  // The command's success does not mean that all members have noticed, so each one is polled until
  // it reports the new leader.
  auto deadline = std::chrono::system_clock::now() + kStartLimit;
  for (const auto& endpoint : endpoints_) {
    etcdserverpb::StatusResponse status;
    while (!(MemberStatus(endpoint, &status, deadline) && status.leader() == target)) {
      if (std::chrono::system_clock::now() >= deadline) return false;
    }
  }
  return true;
}

// The order matters: etcd refuses to enable authentication before a root user with the root role
// exists. A failing step stops the chain but does not undo earlier ones. Etcdctl adds no
// credentials, so later calls must pass them in args.
bool EtcdCluster::EnableAuth(const std::string& password) const {
  return Etcdctl({"user", "add", "root", "--new-user-password=" + password}) &&
         Etcdctl({"user", "grant-role", "root", "root"}) && Etcdctl({"auth", "enable"});
}
