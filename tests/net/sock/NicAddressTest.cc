/*
 * Covers the NIC record: its defaults, text form, name field, map of unreachable partners and copy
 * rules, then the list helpers that filter by address family. The map is keyed by the address of
 * another record, not by its IP, so a key means something just as long as that record stays in
 * place. Copies start with an empty map. The map is also used from several threads at once.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/NetworkCard.h"
#include "net/sock/NicAddress.h"
#include "net/sock/SocketTk.h"

namespace {

// The default scope 0xFFFFFFFF equals that of a new record, so tests that omit it leave the scope
// unset.
NicAddress Nic(const char* ip, NicAddrType type = NICADDRTYPE_STANDARD, uint32_t scope = 0xFFFFFFFF) {
  NicAddress nic;
  EXPECT_TRUE(SocketTk::IpstrToAddr(ip, &nic.ip)) << ip;
  nic.type = type;
  nic.scope = scope;
  return nic;
}

TEST(NicAddress, NewRecordDefaults) {
  NicAddress nic;
  EXPECT_EQ(nic.mark, 0u);
  EXPECT_EQ(nic.ip.ToStr(), "0.0.0.0");
  EXPECT_EQ(nic.scope, 0xFFFFFFFFu);
  EXPECT_EQ(nic.type, NICADDRTYPE_STANDARD);
  EXPECT_EQ(nic.state.load(), 0u);
  EXPECT_EQ(nic.protocol.load(), 0u);
  EXPECT_STREQ(nic.name, "");
  // state_time is taken from the clock at construction and is not left at zero.
  EXPECT_GT(nic.state_time.tv_sec, 0);
}

TEST(NicAddress, Texts) {
  NicAddress discovered = Nic("10.0.0.5", NICADDRTYPE_STANDARD, 2);
  EXPECT_EQ(discovered.ToStr(), "(ip=10.0.0.5 type=tcp state=up scope=2 mark=0 metric=0)");

  NicAddress other = Nic("::ffff:10.0.0.6", NICADDRTYPE_RDMA);
  other.state = 1;
  other.mark = 0xFFFFFFFF;
  other.metric = -3;
  // State 0 prints as up and 1 as down. Scope and mark are unsigned, so all bits set prints
  // 4294967295, while metric keeps its sign.
  EXPECT_EQ(other.ToStr(), "(ip=10.0.0.6 type=rdma state=down scope=4294967295 mark=4294967295 metric=-3)");

  const std::pair<int, const char*> types[] = {{0, "tcp"}, {1, "rdma"}, {2, "named"}, {3, "unknown"}, {-1, "unknown"}};
  for (const auto& [type, text] : types) {
    NicAddress nic;
    nic.type = static_cast<NicAddrType>(type);
    EXPECT_EQ(nic.TypeToStr(), text);
  }
}

TEST(NicAddress, SetNameKeepsFifteenCharacters) {
  NicAddress nic;
  nic.SetName("averyveryverylongname");
  // The field holds 16 bytes, the last one for the NUL, so the 21-character name is cut to 15.
  EXPECT_STREQ(nic.name, "averyveryverylo");
  nic.SetName("ib0");
  EXPECT_STREQ(nic.name, "ib0");
  EXPECT_EQ(nic.name[15], 0);
}

TEST(NicAddress, UnreachableKeepsTheFirstTime) {
  NicAddress peer = Nic("10.0.0.9");
  NicAddress local = Nic("10.0.0.1");
  EXPECT_FALSE(peer.IsUnreachable(&local));
  peer.AddUnreachable(&local);
  timespec first = peer.unreachable.at(&local);
  // Backdating the entry to second 1 makes an overwrite visible: a second AddUnreachable that
  // stored the current time would fail the check below.
  peer.unreachable[&local] = timespec{1, 0};  // as if recorded long ago
  peer.AddUnreachable(&local);
  EXPECT_EQ(peer.unreachable.at(&local).tv_sec, 1);
  EXPECT_TRUE(peer.IsUnreachable(&local));
  EXPECT_GE(first.tv_sec, 1);
  peer.AddUnreachable(nullptr);  // an ordinary key
  EXPECT_TRUE(peer.IsUnreachable(nullptr));
  EXPECT_EQ(peer.unreachable.size(), 2u);
}

TEST(NicAddress, CopiesGetAnEmptyMap) {
  NicAddress original = Nic("fe80::7", NICADDRTYPE_RDMA, 4);
  original.SetName("ib0");
  original.state = 1;
  original.protocol = 2;
  original.metric = 5;
  original.prefix_len = 64;
  original.mark = 9;
  NicAddress other;
  original.AddUnreachable(&other);

  NicAddress copy(original);
  NicAddress assigned;
  // The target gets an entry first, so the assignment has to clear its own map as well as skip the
  // source's.
  assigned.AddUnreachable(&other);
  assigned = original;
  for (const NicAddress* nic : {&copy, &assigned}) {
    EXPECT_TRUE(nic->unreachable.empty());
    // ToStr covers ip, type, state, scope, mark and metric in one comparison; the fields it leaves
    // out are checked separately.
    EXPECT_EQ(nic->ToStr(), original.ToStr());
    EXPECT_STREQ(nic->name, "ib0");
    EXPECT_EQ(nic->protocol.load(), 2u);
    EXPECT_EQ(nic->prefix_len, 64);
    EXPECT_EQ(nic->ip.scope_id, original.ip.scope_id);
  }
  EXPECT_EQ(original.unreachable.size(), 1u);
}

TEST(NicAddress, UnreachableMapUnderConcurrentUse) {
  NicAddress peer = Nic("10.0.0.9");
  // Sized before the threads start and not resized later, because the element addresses serve as
  // map keys.
  std::vector<NicAddress> locals(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (const NicAddress& local : locals) {
          peer.AddUnreachable(&local);
          // Holds under any interleaving, since the threads add entries and none removes them.
          EXPECT_TRUE(peer.IsUnreachable(&local));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 200 rounds times 8 records make 6400 adds, but just 8 distinct keys. The size
  // is read after the joins, when no writer is left.
  EXPECT_EQ(peer.unreachable.size(), locals.size());
}

TEST(NetworkCard, ListHelpers) {
  NicAddressList nics;
  nics.push_back(Nic("fe80::1", NICADDRTYPE_STANDARD, 2));
  nics.push_back(Nic("10.0.0.1"));
  nics.push_back(Nic("fe80::2", NICADDRTYPE_RDMA, 2));
  nics.push_back(Nic("::ffff:10.0.0.2"));  // IPv6 family, even though mapped
  nics.push_back(Nic("10.0.0.3", NICADDRTYPE_RDMA));
  nics.push_back(Nic("fd00::3", NICADDRTYPE_STANDARD, 7));
  nics.front().AddUnreachable(nullptr);
  nics.begin()->AddUnreachable(&nics.back());

  // Takes the scopes of IPv6-family records in list order and keeps duplicates. The mapped record
  // counts as IPv6 and contributes its unset scope.
  EXPECT_EQ(NetworkCard::scope_id_list(nics), (std::vector<uint32_t>{2, 2, 0xFFFFFFFF, 7}));
  NicAddressList v4 = NetworkCard::nic_list_ipv4_only(nics);
  std::vector<std::string> texts;
  for (const NicAddress& nic : v4) texts.push_back(nic.ip.ToStr() + "/" + nic.TypeToStr());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.1/tcp", "10.0.0.3/rdma"}));
  EXPECT_TRUE(NetworkCard::scope_id_list(v4).empty());
  EXPECT_TRUE(NetworkCard::nic_list_ipv4_only({}).empty());
}

}  // namespace
