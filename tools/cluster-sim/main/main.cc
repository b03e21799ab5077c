// lorm-cluster-sim: the stand-in cluster as a process, for demos and
// end-to-end tests.
//
//   lorm-cluster-sim [--mgr PORT] [--mds PORT] [--oss PORT] [--mgr-udp PORT]
//                    [--config KEY=VALUE]... [--acl KIND:MODE:PATH:TEXT]...
//                    [--cluster FILE] [--request-log FILE]
//                    [--qos-sla PATH:RB,WB,TB,RI,WI,TI,M]... [--qos-result TYPE:CODE]...
//                    [--fault TYPE:close|no-answer|delay:MS]... [--tiering-result OP:CODE]...
//                    [--tiering-reply TYPE:CODE]... [--dir-tiering-log FILE]
//                    [--setting KEY=VALUE]... [--addr-log FILE]
//
// Listens on 127.0.0.1 as each role given (PORT 0: an ephemeral port), then
// prints one line "<role> <port>" per role, in the order given, and flushes,
// so that a caller can read the bound ports. --mgr-udp also answers
// heartbeat requests on that UDP port as the master management server
// (announcing the --mgr TCP port), printed last as "mgr-udp <port>". Each
// --config pair joins the agent configuration that the agent's download
// (ConfigMsg, cluster-sim/SimAgentConfig.h) is answered with; the management
// role also keeps the audit and CIDR priority settings and the block-IO
// entries (cluster-sim/SimSettingsTable.h, cluster-sim/SimBlockIOTable.h),
// and the metadata role answers the audit listing. Each --acl seeds the access-rule
// table the management role keeps (SimAccessRules::Seed: KIND ip or id, MODE
// rw, ro or denied). --cluster answers the cluster-state downloads from the
// description in FILE (cluster-sim/SimClusterFile.h), read again whenever it
// changes; new mirror, standby and EC groups are stored into it (cluster-sim/SimGroupStore.h;
// a changed file replaces them), the storage role reports the OSD figures
// it describes, the tiering and bucket-link requests are answered from the
// tables its bucket, tiering and link lines seed, its metadata servers
// answer the owner lookup and the entry information from the description's
// namespace, and the directory requests (listing, making, removing,
// renaming, making the file system) on it, its storage servers the resync
// statistics, and the management role the quota directories and the
// clean-ups of a removed directory; the recycle requests are answered from
// the recycle table (cluster-sim/SimRecycleTable.h), empty without
// --cluster. The management role keeps the project-quota records the agent
// writes and the project ids it stamps (cluster-sim/SimQuotaTable.h), and the QoS
// limits the agent adds (cluster-sim/SimQosTable.h) and reports each
// --qos-sla figure record for its path; each --qos-result answers every QoS
// request of TYPE with CODE, and each --fault drops (close), leaves
// unanswered (no-answer) or answers MS milliseconds late (delay:MS) every
// request of TYPE. --request-log appends
// one line "<type> <role> <connection>" per
// received request to FILE, within a tenth of a second; --addr-log as
// often one line "<type> <role> <address>:<port>" with the stand-in's
// address and port the request's connection reached; --dir-tiering-log
// appends one line "tiering_id=ID link=LINK mode=MODE flags=FLAGS eid=EID"
// per directory tiering request (1155) to FILE, as often. --channel-log
// appends, as often, one line per channel set-up frame of a new connection
// (cluster-sim/SimChannelLog.h). Each
// --tiering-result answers every tiering configuration request (1153) of
// operation OP with CODE, each --tiering-reply every other tiering request
// of TYPE (flush, recovery, runs, recovery progress, level counts, abort)
// with CODE. Each --setting seeds one value of the management role's
// settings table (the keys it keeps: "log_audit", "cidr_priority",
// "flush_work_pause"). --link-log appends, as often, one line per
// bucket-link request (2183) "link op=OP sub=SUB flags=FLAGS id=ID
// root=ROOT state=STATE owned=0|1 agent=AGENT put=PUTS del=DELETES" (the
// carried working agent and subscribe counts; a SubscribeLink adds
// " subscribe=STATE type=TYPE bucket=BUCKET object=OBJECT"), per block-IO
// request (2185) "blockio op=OP type=TYPE id=ID", per directory-pattern change (2047)
// "pattern chunk=BYTES eid=EID", per dentry mark (2049) "dentry link=ID
// name=NAME parent=EID" and per directory tiering request (1155) "dir
// tiering_id=ID link=LINK flags=FLAGS eid=EID", in arrival order. Each
// --link-op-result answers every bucket-link request of operation code OP
// (operation | sub-operation << 8) with the error number CODE; each
// --link-result answers every request of TYPE among 2047, 2049 and 1155
// with the result CODE. Runs until SIGTERM or
// SIGINT and then stops cleanly with exit code 0; bad arguments exit with 2, a
// port that cannot be bound or a description that cannot be read with 1.
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <tuple>
#include <vector>

#include <map>
#include <memory>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterFile.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimGroupStore.h"
#include "cluster-sim/SimCapacity.h"
#include "cluster-sim/SimSlaClients.h"
#include "cluster-sim/SimStatsTable.h"
#include "cluster-sim/SimOsdFigures.h"
#include "cluster-sim/SimAccessRules.h"
#include "cluster-sim/SimAgentConfig.h"
#include "cluster-sim/SimBlockIOTable.h"
#include "cluster-sim/SimChannelLog.h"
#include "cluster-sim/SimInodeDump.h"
#include "cluster-sim/SimDirectoryOps.h"
#include "cluster-sim/SimChunkStore.h"
#include "cluster-sim/SimFileOps.h"
#include "cluster-sim/SimNamespace.h"
#include "cluster-sim/SimQuotaTable.h"
#include "cluster-sim/SimQosTable.h"
#include "cluster-sim/SimResyncStats.h"
#include "cluster-sim/SimSettingsTable.h"
#include "cluster-sim/SimUdpMgr.h"
#include "net/messages/access/BlockIOOpMsg.h"
#include "net/messages/nschange/SetDirPatternMsg.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/task/TaskOpMsg.h"

namespace {

constexpr const char* kUsage =
    "usage: lorm-cluster-sim [--mgr PORT] [--mds PORT] [--oss PORT] [--mgr-udp PORT] [--config KEY=VALUE]...\n"
    "                        [--acl KIND:MODE:PATH:TEXT]... [--cluster FILE] [--request-log FILE]\n"
    "                        [--qos-sla PATH:RB,WB,TB,RI,WI,TI,M]... [--qos-result TYPE:CODE]...\n"
    "                        [--fault TYPE:close|no-answer|delay:MS]... [--tiering-result OP:CODE]...\n"
    "                        [--tiering-reply TYPE:CODE]... [--dir-tiering-log FILE] [--setting KEY=VALUE]...\n"
    "                        [--link-log FILE] [--link-op-result OP:CODE]... [--link-result TYPE:CODE]...\n"
    "                        [--task-log FILE] [--task-result OP:CODE[:TIMES]]...\n"
    "                        [--channel-log FILE] [--addr-log FILE]\n";

struct SimArgs {
  std::vector<std::pair<sim::SimRole, uint16_t>> roles;
  bool mgr_udp = false;
  uint16_t mgr_udp_port = 0;
  std::map<std::string, std::string> config;
  std::vector<std::string> acl_seeds;
  std::string cluster_file;
  std::string request_log;
  std::string addr_log;
  std::string dir_tiering_log;
  std::string link_log;
  std::vector<std::pair<uint16_t, int32_t>> link_op_results;
  std::vector<std::pair<uint16_t, int32_t>> link_results;
  std::vector<std::pair<uint16_t, int32_t>> tiering_results;
  std::vector<std::pair<uint16_t, int32_t>> tiering_replies;
  std::map<std::string, std::string> settings;
  std::vector<std::string> qos_sla_seeds;
  std::vector<std::pair<uint16_t, int32_t>> qos_results;
  std::vector<std::pair<uint16_t, sim::SimFault>> faults;
  std::string task_log;
  std::string channel_log;
  // Task operation, result, answers (negative: every one).
  std::vector<std::tuple<int32_t, int32_t, int>> task_results;
};

// Appends the requests received since the last call to the log file, the
// directory tiering requests among them to theirs and the bucket-link
// requests with the directory marks to theirs (any path may be empty: not
// written).
class RequestLogWriter {
 public:
  RequestLogWriter(std::string path, std::string dir_tiering_path, std::string link_path)
      : path_(std::move(path)),
        dir_tiering_path_(std::move(dir_tiering_path)),
        link_path_(std::move(link_path)) {}
  // Also one line per request with the address it reached, to `addr_path`.
  void SetAddressLog(std::string addr_path) { addr_path_ = std::move(addr_path); }
  // Appends `all`, the requests received since the last call.
  void Write(const std::vector<sim::SimRequestPtr>& all) {
    if (all.empty()) return;
    FILE* out = path_.empty() ? nullptr : std::fopen(path_.c_str(), "a");
    FILE* addrs = addr_path_.empty() ? nullptr : std::fopen(addr_path_.c_str(), "a");
    FILE* marks = dir_tiering_path_.empty() ? nullptr : std::fopen(dir_tiering_path_.c_str(), "a");
    FILE* links = link_path_.empty() ? nullptr : std::fopen(link_path_.c_str(), "a");
    for (const sim::SimRequestPtr& taken : all) {
      const sim::SimRequest& req = *taken;
      if (out)
        std::fprintf(out, "%u %s %llu\n", unsigned{req.msg_type}, sim::SimRoleToStr(req.role),
                     static_cast<unsigned long long>(req.conn_id));
      if (addrs)
        std::fprintf(addrs, "%u %s %s:%u\n", unsigned{req.msg_type}, sim::SimRoleToStr(req.role),
                     req.local_ip.c_str(), unsigned{req.local_port});
      const auto* mark = req.As<SetDirTieringMsg>();
      if (marks && mark)
        std::fprintf(marks, "tiering_id=%u link=%u mode=%u flags=%u eid=%s\n", unsigned{mark->tiering_id},
                     unsigned{mark->link}, unsigned{mark->mode}, unsigned{mark->feature_flags},
                     mark->entry_info.Get().entry_id.c_str());
      if (links) WriteLinkLine(links, req);
    }
    if (out) std::fclose(out);
    if (addrs) std::fclose(addrs);
    if (marks) std::fclose(marks);
    if (links) std::fclose(links);
  }

 private:
  const std::string path_;
  const std::string dir_tiering_path_;
  const std::string link_path_;
  std::string addr_path_;

  static void WriteLinkLine(FILE* links, const sim::SimRequest& req) {
    if (const auto* op = req.As<s3link::BucketLinkOpMsg>()) {
      std::fprintf(links, "link op=%u sub=%u flags=%u id=%u root=%s state=%u owned=%u agent=%u put=%llu del=%llu",
                   unsigned{op->op.op}, unsigned{op->op.sub_op}, unsigned{op->feature_flags},
                   unsigned{op->link.link_id}, op->link.root_dir.c_str(), unsigned{op->link.state},
                   op->link.flag ? 1u : 0u, unsigned{op->link.working_agent},
                   static_cast<unsigned long long>(op->link.subscribe_progress_1),
                   static_cast<unsigned long long>(op->link.subscribe_progress_2));
      const s3link::SubscribeConfig& sub = op->link.subscribe_cfg;
      if (op->op.op == s3link::BucketLinkOp::kSubscribeLink) {
        std::fprintf(links, " subscribe=%u type=%u bucket=%s object=%s", unsigned{sub.subscribe_state},
                     unsigned{sub.server_type}, sub.confirm_bucket.c_str(), sub.confirm_object.c_str());
      }
      std::fputc('\n', links);
    } else if (const auto* block = req.As<BlockIOOpMsg>()) {
      std::fprintf(links, "blockio op=%u type=%u id=%u\n", unsigned{block->op}, unsigned{block->block_type},
                   unsigned{block->link_id});
    } else if (const auto* pattern = req.As<SetDirPatternMsg>()) {
      const StripePattern* set = pattern->pattern.Get();
      std::fprintf(links, "pattern chunk=%u eid=%s\n", set ? unsigned{set->chunk_size()} : 0u,
                   pattern->entry_info.Get().entry_id.c_str());
    } else if (const auto* dentry = req.As<SetDentryMsg>()) {
      std::fprintf(links, "dentry link=%u name=%s parent=%s\n", unsigned{dentry->link_id}, dentry->name.c_str(),
                   dentry->entry_info.Get().entry_id.c_str());
    } else if (const auto* dir = req.As<SetDirTieringMsg>()) {
      std::fprintf(links, "dir tiering_id=%u link=%u flags=%u eid=%s\n", unsigned{dir->tiering_id},
                   unsigned{dir->link}, unsigned{dir->feature_flags}, dir->entry_info.Get().entry_id.c_str());
    }
  }
};

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// "TYPE:REST" with a message type; false for any other text.
bool ParseTyped(const char* text, uint16_t* type, std::string* rest) {
  const char* colon = std::strchr(text, ':');
  if (!colon || colon == text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end != colon || value > 65535) return false;
  *type = static_cast<uint16_t>(value);
  *rest = colon + 1;
  return true;
}

bool ParseResult(const char* text, std::pair<uint16_t, int32_t>* out) {
  std::string code;
  if (!ParseTyped(text, &out->first, &code) || code.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(code.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  out->second = static_cast<int32_t>(value);
  return true;
}

bool ParseFault(const char* text, std::pair<uint16_t, sim::SimFault>* out) {
  std::string kind;
  if (!ParseTyped(text, &out->first, &kind)) return false;
  if (kind == "close") {
    out->second = sim::SimFault::Close();
  } else if (kind == "no-answer") {
    out->second = sim::SimFault::NoAnswer();
  } else if (kind.rfind("delay:", 0) == 0) {
    char* end = nullptr;
    errno = 0;
    long ms = std::strtol(kind.c_str() + 6, &end, 10);
    if (errno != 0 || *end != '\0' || end == kind.c_str() + 6 || ms < 0 || ms > 600000) return false;
    out->second = sim::SimFault::Delay(static_cast<int>(ms));
  } else {
    return false;
  }
  return true;
}

// The command line, or false on bad arguments.
bool ParseArgs(int argc, char** argv, SimArgs* args) {
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) != 0 || i + 1 >= argc) return false;
    const char* value = argv[i + 1];
    if (std::strcmp(arg, "--mgr-udp") == 0) {
      if (args->mgr_udp || !ParsePort(value, &args->mgr_udp_port)) return false;
      args->mgr_udp = true;
      continue;
    }
    if (std::strcmp(arg, "--cluster") == 0 || std::strcmp(arg, "--request-log") == 0 ||
        std::strcmp(arg, "--dir-tiering-log") == 0) {
      std::string& file = arg[2] == 'c'   ? args->cluster_file
                          : arg[2] == 'r' ? args->request_log
                                          : args->dir_tiering_log;
      if (!file.empty() || *value == '\0') return false;
      file = value;
      continue;
    }
    if (std::strcmp(arg, "--channel-log") == 0) {
      if (!args->channel_log.empty() || *value == '\0') return false;
      args->channel_log = value;
      continue;
    }
    if (std::strcmp(arg, "--addr-log") == 0) {
      if (!args->addr_log.empty() || *value == '\0') return false;
      args->addr_log = value;
      continue;
    }
    if (std::strcmp(arg, "--task-log") == 0) {
      if (!args->task_log.empty() || *value == '\0') return false;
      args->task_log = value;
      continue;
    }
    if (std::strcmp(arg, "--task-result") == 0) {
      int op = 0;
      int code = 0;
      int times = -1;
      char rest = 0;
      const int got = std::sscanf(value, "%d:%d:%d%c", &op, &code, &times, &rest);
      if (got != 2 && got != 3) return false;
      args->task_results.emplace_back(op, code, got == 3 ? times : -1);
      continue;
    }
    if (std::strcmp(arg, "--link-log") == 0) {
      if (!args->link_log.empty() || *value == '\0') return false;
      args->link_log = value;
      continue;
    }
    if (std::strcmp(arg, "--link-op-result") == 0) {
      if (!ParseResult(value, &args->link_op_results.emplace_back())) return false;
      continue;
    }
    if (std::strcmp(arg, "--link-result") == 0) {
      if (!ParseResult(value, &args->link_results.emplace_back())) return false;
      continue;
    }
    if (std::strcmp(arg, "--config") == 0 || std::strcmp(arg, "--setting") == 0) {
      const char* eq = std::strchr(value, '=');
      if (!eq || eq == value) return false;
      (arg[2] == 'c' ? args->config : args->settings)[std::string(value, eq)] = std::string(eq + 1);
      continue;
    }
    if (std::strcmp(arg, "--acl") == 0) {
      args->acl_seeds.emplace_back(value);
      continue;
    }
    if (std::strcmp(arg, "--qos-sla") == 0) {
      args->qos_sla_seeds.emplace_back(value);
      continue;
    }
    if (std::strcmp(arg, "--qos-result") == 0) {
      if (!ParseResult(value, &args->qos_results.emplace_back())) return false;
      continue;
    }
    if (std::strcmp(arg, "--tiering-result") == 0) {
      if (!ParseResult(value, &args->tiering_results.emplace_back())) return false;
      continue;
    }
    if (std::strcmp(arg, "--tiering-reply") == 0) {
      if (!ParseResult(value, &args->tiering_replies.emplace_back())) return false;
      continue;
    }
    if (std::strcmp(arg, "--fault") == 0) {
      if (!ParseFault(value, &args->faults.emplace_back())) return false;
      continue;
    }
    auto role = sim::SimRoleFromStr(arg + 2);
    uint16_t port = 0;
    if (!role || !ParsePort(value, &port)) return false;
    for (const auto& [seen, unused] : args->roles)
      if (seen == *role) return false;
    args->roles.emplace_back(*role, port);
  }
  return !args->roles.empty() || args->mgr_udp;
}

}  // namespace

int main(int argc, char** argv) {
  SimArgs args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sim::ClusterSim cluster;
  sim::SimAgentConfig agent_config(args.config);
  agent_config.Install(cluster);
  // Each table answers its own form of the configuration request.
  sim::SimSettingsTable settings;
  settings.Install(cluster);
  for (const auto& [key, value] : args.settings) settings.SetValue(key, value);
  sim::SimBlockIOTable block_io;
  block_io.Install(cluster);
  sim::SimAccessRules access_rules;
  for (const std::string& seed : args.acl_seeds) {
    if (!access_rules.Seed(seed)) {
      std::fprintf(stderr, "lorm-cluster-sim: bad --acl %s\n", seed.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  access_rules.Install(cluster);
  std::unique_ptr<sim::SimUdpMgr> udp_mgr;
  sim::SimClusterState state;
  sim::SimGroupStore groups(state);
  sim::SimOsdFigures osd_figures(state);
  sim::SimNamespace names(state);
  sim::SimDirectoryOps directory_ops(names);
  sim::SimFileOps file_ops(names);
  sim::SimChunkStore chunk_store(names, state.tiering());
  // A link root's mark reaches the namespace, whose entry information the
  // import and export requests check it in.
  state.links().SetDentryHook([&names](const std::string& parent_id, const std::string& name, uint32_t link_id) {
    names.MarkBucketLink(parent_id, name, link_id);
  });
  sim::SimResyncStats resync(state);
  sim::SimInodeDump dumps(state, names);
  sim::SimQosTable qos;
  sim::SimQuotaTable quota(state);
  for (const std::string& seed : args.qos_sla_seeds) {
    if (!qos.SeedSla(seed)) {
      std::fprintf(stderr, "lorm-cluster-sim: bad --qos-sla %s\n", seed.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  for (const auto& [type, code] : args.qos_results) qos.script().Set(type, sim::SimResultScript::kAnyOp, code);
  for (const auto& [type, fault] : args.faults) cluster.SetFault(type, fault);
  sim::SimCapacity capacity(state);
  sim::SimSlaClients sla_clients(state);
  sim::SimStatsTable server_stats;
  std::unique_ptr<sim::SimClusterFileWatcher> watcher;
  std::unique_ptr<RequestLogWriter> request_log;
  if (!args.request_log.empty() || !args.dir_tiering_log.empty() || !args.link_log.empty() ||
      !args.addr_log.empty()) {
    request_log =
        std::make_unique<RequestLogWriter>(args.request_log, args.dir_tiering_log, args.link_log);
    request_log->SetAddressLog(args.addr_log);
  }
  std::unique_ptr<sim::SimChannelLog> channel_log;
  if (!args.channel_log.empty()) channel_log = std::make_unique<sim::SimChannelLog>(args.channel_log);
  // Nothing in the process reads the records but the logs' writers: they are
  // taken once for all of them (not copied: a long run, a walk of many files,
  // would otherwise keep every record and copy them all at each flush), and
  // dropped when no log is written, so that they do not pile up.
  auto flush_logs = [&cluster, &request_log, &channel_log] {
    const std::vector<sim::SimRequestPtr> batch = cluster.TakeRequests();
    if (request_log) request_log->Write(batch);
    if (channel_log) channel_log->Write(batch);
  };
  for (const auto& [op, code] : args.tiering_results)
    state.tiering().script().Set(S3TieringInfoMsg::kType, op, code);
  for (const auto& [type, code] : args.tiering_replies)
    state.tiering().script().Set(type, sim::SimResultScript::kAnyOp, code);
  for (const auto& [op, code] : args.link_op_results)
    state.links().script().Set(s3link::BucketLinkOpMsg::kType, op, code);
  // Each directory mark is answered by the table that keeps it.
  for (const auto& [type, code] : args.link_results) {
    if (type == SetDirTieringMsg::kType) {
      state.tiering().script().Set(type, sim::SimResultScript::kAnyOp, code);
    } else if (type == SetDirPatternMsg::kType) {
      names.results().Set(type, sim::SimResultScript::kAnyOp, code);
    } else {
      state.links().script().Set(type, sim::SimResultScript::kAnyOp, code);
    }
  }
  for (const auto& [op, code, times] : args.task_results)
    state.tasks().script().Set(task::TaskOpMsg::kType, op, code, times);
  if (!args.task_log.empty()) state.tasks().SetRequestLog(args.task_log);
  try {
    for (const auto& [role, port] : args.roles) {
      uint16_t bound = cluster.Listen(role, port);
      std::printf("%s %u\n", sim::SimRoleToStr(role), unsigned{bound});
    }
    if (args.mgr_udp) {
      sim::SimMgrIdentity identity;
      identity.tcp_port = cluster.Port(sim::SimRole::kMgr);
      udp_mgr = std::make_unique<sim::SimUdpMgr>(identity, 1, args.mgr_udp_port);
      udp_mgr->Start();
      std::printf("mgr-udp %u\n", unsigned{udp_mgr->port()});
    }
    if (!args.cluster_file.empty() || request_log || channel_log) {
      if (!args.cluster_file.empty()) {
        state.Install(cluster);
        groups.Install(cluster);
        osd_figures.Install(cluster);
        names.Install(cluster);
        dumps.Install(cluster);
        directory_ops.Install(cluster);
        file_ops.Install(cluster);
        chunk_store.Install(cluster);
        resync.Install(cluster);
        capacity.Install(cluster);
        // After the namespace: the quota table answers the listing by path,
        // and the listing of every quota (the description's quota
        // directories among them).
        quota.Install(cluster, &names);
        server_stats.Install(cluster, &state);
      }
      // Without a description the watcher only writes the request log.
      watcher = std::make_unique<sim::SimClusterFileWatcher>(
          args.cluster_file, state, [&cluster](sim::SimRole role) { return cluster.Port(role); },
          [&flush_logs] { flush_logs(); },
          [&cluster](sim::SimRole role, uint32_t id) { return cluster.ListenAsServer(role, id); },
          [&sla_clients](uint32_t id, const std::string& address) { return sla_clients.PortFor(id, address); });
      sla_clients.Start();
    }
    // Without a description the recycle requests are still answered, from
    // empty tables, so that the agent's task loop finds no task.
    if (args.cluster_file.empty()) state.recycle().Install(cluster, {});
    // After the directory requests: the QoS table's records answer the QoS
    // deletion, which a directory removal's clean-up sends too.
    qos.Install(cluster, &names);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lorm-cluster-sim: %s\n", e.what());
    watcher.reset();
    udp_mgr.reset();
    cluster.Stop();
    return 1;
  }
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&stop_signals, &signal) != 0) {
  }
  watcher.reset();
  udp_mgr.reset();
  const bool stopped = cluster.Stop();
  flush_logs();
  return stopped ? 0 : 1;
}
