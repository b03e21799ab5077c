// Client-access lookups over a store of 1,000 paths with a few rules each:
// an IPv4 client on a path of 8 components (every prefix probed, the rules
// on the last), an IPv6 client against IPv6 blocks (129 block probes per
// path with rules), a client id; and the save of the whole store into one
// value (the first buffer too small, the second sized by it), through a
// handle that keeps the value in memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "admin/ClientAccessMapper.h"
#include "etcd/ETCDClient.h"

namespace {

constexpr int kPaths = 1000;

// Writes go nowhere; the encoding is what the save costs here.
class MemoryEtcd : public etcd::ETCDClient {
 public:
  MemoryEtcd() : MemoryEtcd(std::make_shared<size_t>(0)) {}
  size_t bytes() const { return *bytes_; }

 private:
  explicit MemoryEtcd(std::shared_ptr<size_t> bytes) : etcd::ETCDClient(CallsOf(bytes), BenchKeys()), bytes_(bytes) {}
  static Calls CallsOf(const std::shared_ptr<size_t>& bytes) {
    Calls calls;
    calls.get = [](const std::string&, bool) { return std::make_pair(etcd::Status(), std::string()); };
    calls.set = [bytes](const std::string&, const std::string& value, int64_t) {
      *bytes = value.size();
      return etcd::Status();
    };
    calls.remove = [](const std::string&, bool, bool) { return etcd::Status(); };
    return calls;
  }
  static Keys BenchKeys() {
    Keys keys;
    keys.client_access = "bench/clientaccess";
    return keys;
  }

  const std::shared_ptr<size_t> bytes_;
};

std::string DeepPath(int i) { return "/a/b/c/d/e/f/g/p" + std::to_string(i); }

struct Store {
  Store() : etcd(std::make_shared<MemoryEtcd>()), mapper(etcd) {
    for (int i = 0; i < kPaths; i++) {
      std::string path = DeepPath(i);
      std::string net = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".";
      mapper.AddRecord(path, net + "[1,2,10-20,30-40]", "rw");
      mapper.AddRecord(path, net + "0/24", "ro");
      mapper.AddRecord(path, "2001:db8:" + std::to_string(i) + "::/48", "ro");
      ClientAccess id = ClientAccessMapper::MakeRule(IDClient, 0, 0, 0, 0, ClientAccessMode_ReadWrite);
      id.client_id = "client-" + std::to_string(i);
      mapper.AddRecord(path, id);
    }
  }
  std::shared_ptr<MemoryEtcd> etcd;
  ClientAccessMapper mapper;
};

Store& SharedStore() {
  static Store store;
  return store;
}

void BM_LookupIpv4Range(benchmark::State& state) {
  Store& store = SharedStore();
  const std::string path = DeepPath(500) + "/file";
  for (auto _ : state) benchmark::DoNotOptimize(store.mapper.GetAccessMode(path, "10.1.244.15"));
}
BENCHMARK(BM_LookupIpv4Range);

void BM_LookupIpv6Block(benchmark::State& state) {
  Store& store = SharedStore();
  const std::string path = DeepPath(500);
  for (auto _ : state) benchmark::DoNotOptimize(store.mapper.GetAccessMode(path, "2001:db8:500::1"));
}
BENCHMARK(BM_LookupIpv6Block);

void BM_LookupClientId(benchmark::State& state) {
  Store& store = SharedStore();
  const std::string path = DeepPath(500);
  for (auto _ : state) benchmark::DoNotOptimize(store.mapper.GetAccessModeByID(path, "client-500"));
}
BENCHMARK(BM_LookupClientId);

void BM_SaveWholeStore(benchmark::State& state) {
  Store& store = SharedStore();
  for (auto _ : state) benchmark::DoNotOptimize(store.mapper.SaveToETCD());
  state.counters["bytes"] = static_cast<double>(store.etcd->bytes());
}
BENCHMARK(BM_SaveWholeStore);

}  // namespace

BENCHMARK_MAIN();
