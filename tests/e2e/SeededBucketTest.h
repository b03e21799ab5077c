// SeededBucketTest: the frame of the end-to-end tests whose daemon talks to
// a real S3 store: moto_server runs in the daemon's network namespace, boto3
// seeds the buckets "src" (three objects, one of them spanning several
// chunks) and "dst" before the stand-in and the daemon start, and the
// stand-in describes both buckets and a directory /imp to link them to. The
// tests compare what the daemon moved with the seeded objects through the
// same script, as "<key> <size> <md5>" lines.
//
// Threading: the test's thread only.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "proto/bucketlink.pb.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace seeded_bucket_test {

inline constexpr int kMotoPort = 9556;
// The daemon's address 10.9.2.3 gives it node id 2 * 255 + 3.
inline constexpr uint32_t kAgentNodeId = 513;
inline constexpr std::chrono::milliseconds kJobLimit(120000);
inline constexpr std::chrono::milliseconds kStep(200);

// Seeds the buckets "src" and "dst" and the objects of "src", or lists a
// bucket; prints "<key> <size> <md5>" per object of the bucket, in key
// order.
inline constexpr char kObjectsScript[] = R"(import hashlib, sys
import boto3
from botocore.config import Config
mode, port = sys.argv[1], sys.argv[2]
s3 = boto3.client("s3", endpoint_url="http://127.0.0.1:" + port, aws_access_key_id="ak",
                  aws_secret_access_key="sk", region_name="us-east-1",
                  config=Config(retries={"max_attempts": 3}, s3={"addressing_style": "path"}))
def data(seed, size):
    out, x = bytearray(), seed
    while len(out) < size:
        x = hashlib.sha256(x).digest()
        out += x
    return bytes(out[:size])
bucket = mode
if mode == "seed":
    for name in ("src", "dst"):
        s3.create_bucket(Bucket=name)
    objects = {"one.txt": b"hello link\n", "dir/two.bin": data(b"two", 3 << 20),
               "dir/sub/three.bin": data(b"three", 200 << 10)}
    for key, body in objects.items():
        s3.put_object(Bucket="src", Key=key, Body=body)
    bucket = "src"
for item in sorted(s3.list_objects(Bucket=bucket).get("Contents", []), key=lambda i: i["Key"]):
    body = s3.get_object(Bucket=bucket, Key=item["Key"])["Body"].read()
    print(item["Key"], len(body), hashlib.md5(body).hexdigest())
)";

// The seeded objects "src" holds.
inline constexpr long kSeededObjects = 3;

inline constexpr char kSeededCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
osd 1 21 0 0
osd 2 21 0 0
bucket 1 src http://127.0.0.1:9556 ak sk
bucket 2 dst http://127.0.0.1:9556 ak sk
entry dir /imp 11 osds=1,2 count=2
link-agent 513
)";

struct LinkReply {
  uint32_t code = 0;
  std::string text;
};

class SeededBucketTest : public AgentApiTest {
 protected:
  // Starts moto_server (seeded) and then the stand-in, with `sim_extra`
  // beside its roles and the description `cluster`, and the daemon with
  // `agent_args`.
  bool Start(const std::vector<std::string>& sim_extra = {}, const std::string& cluster = kSeededCluster,
             const std::vector<std::string>& agent_args = {}) {
    const char* source = std::getenv("LORM_SOURCE_DIR");
    if (!source) {
      ADD_FAILURE() << "run the tests through ctest";
      return false;
    }
    script_ = agent_.Dir().Write("objects.py", kObjectsScript);
    seeded_ = agent_.Dir().File("seeded.txt");
    moto_pid_file_ = agent_.Dir().File("moto.pid");
    const std::string moto_out = agent_.Dir().File("moto.out");
    const std::string moto_err = agent_.Dir().File("moto.err");
    const std::string port = std::to_string(kMotoPort);
    // Every wait of the setup is bounded.
    agent_.WithSetup("ip link set lo up && " +
                     MotoLaunchCommands(source, kMotoPort, moto_out, moto_err, moto_pid_file_, 0) +
                     " && timeout 60 python3 '" + script_ + "' seed " + port + " >'" + seeded_ + "'");
    // The store starts and is seeded before the daemon, in the wait for
    // the API.
    start_limit_ = kSetupStartLimit;
    std::vector<std::string> sim = {"--oss", "0"};
    sim.insert(sim.end(), sim_extra.begin(), sim_extra.end());
    if (!StartAgent(cluster, "Nodes added. added_node_count=1, node_type=mds", sim, agent_args)) {
      if (!IsSkipped()) ADD_FAILURE() << ReadWholeFile(moto_err);
      return false;
    }
    EXPECT_EQ(agent_.LogCount("local_node_id=" + std::to_string(kAgentNodeId)), 1u);
    const std::string seeded = Seeded();
    EXPECT_EQ(std::count(seeded.begin(), seeded.end(), '\n'), kSeededObjects) << seeded;
    return true;
  }

  void TearDown() override {
    AgentApiTest::TearDown();
    const int moto = std::atoi(ReadWholeFile(moto_pid_file_).c_str());
    if (moto > 0) kill(moto, SIGTERM);
  }

  std::string Seeded() const { return ReadWholeFile(seeded_); }
  // The objects of `bucket` as the script prints them, read in the
  // daemon's namespaces.
  std::string Objects(const std::string& bucket) const {
    const std::string out = agent_.Dir().File(bucket + ".txt");
    const std::string command = "timeout 60 nsenter --target " + std::to_string(agent_.Pid()) +
                                " --user --net --preserve-credentials python3 '" + script_ + "' " + bucket + " " +
                                std::to_string(kMotoPort) + " >'" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(out);
    return ReadWholeFile(out);
  }

  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.BucketLink/" + method, json);
  }
  LinkReply Ask(const std::string& method, const std::string& json) {
    auto response = Call<PaskAgent::AddBucketLinkResponse>(method, json);
    return {response.result().error_code(), response.result().result()};
  }
  PaskAgent::StatBucketLinkResponse Stat(uint32_t id) {
    return Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", "{\"link_id\":" + std::to_string(id) + "}");
  }
  // Waits, bounded, until the link's state is `state`; the last stat.
  PaskAgent::StatBucketLinkResponse WaitState(uint32_t id, const std::string& state) {
    PaskAgent::StatBucketLinkResponse stat;
    (void)WaitUntil(
        [&] {
          stat = Stat(id);
          return stat.state() == state;
        },
        kJobLimit, kStep);
    return stat;
  }

  std::string script_;
  std::string seeded_;
  std::string moto_pid_file_;
};

}  // namespace seeded_bucket_test
