/*
 * Tests the paging through a client list at two levels. A table drives DecideClientPage, which
 * judges one answer from the offset asked for, the page and the page count. CollectClientPages
 * then runs against a FakeServer that notes each offset and can fail a call or rewrite a page. The
 * loop fetches, decides and asks again from the last id; the caller's vector changes once the last
 * page is in, and stays as it was on failure.
 */
#include "nodes/sync/ClientPaging.h"

#include <gtest/gtest.h>

#include <map>

namespace synctk {
namespace {

TEST(ClientPagingTest, DecisionAfterEachPage) {
  struct Case {
    const char* what;
    uint32_t offset;
    // Filled in the order node count, last id, paged, last page. At offset 300, {4, 120, true,
    // false} is four nodes ending at id 120, behind the offset, which could loop without end and
    // is therefore broken.
    ClientPage page;
    // Counts the page being judged. At the cap a page that is not the last is broken, while a last
    // page still ends the list.
    uint32_t pages;
    PageVerdict verdict;
    uint32_t next_offset;
  };
  const Case cases[] = {
      {"full page moves to its last id", 0, {5000, 5000, true, false}, 1, PageVerdict::kMore, 5000},
      {"last page ends", 5000, {2000, 7000, true, true}, 2, PageVerdict::kDone, 5000},
      {"empty last page ends an empty list", 0, {0, 0, true, true}, 1, PageVerdict::kDone, 0},
      {"answer without paging cannot end", 0, {10, 10, false, false}, 1, PageVerdict::kBroken, 0},
      {"answer without paging ignores a stray last flag", 0, {10, 10, false, true}, 1, PageVerdict::kBroken, 0},
      {"empty page that is not the last", 300, {0, 0, true, false}, 2, PageVerdict::kBroken, 300},
      {"page that stays at the offset", 300, {4, 300, true, false}, 2, PageVerdict::kBroken, 300},
      {"page that goes back", 300, {4, 120, true, false}, 2, PageVerdict::kBroken, 300},
      {"page cap reached", 10, {1, 11, true, false}, kMaxClientPages, PageVerdict::kBroken, 10},
      {"last page at the cap still ends", 10, {1, 11, true, true}, kMaxClientPages, PageVerdict::kDone, 10},
  };
  for (const Case& c : cases) {
    PageDecision d = DecideClientPage(c.offset, c.page, c.pages);
    EXPECT_EQ(d.verdict, c.verdict) << c.what;
    // The next offset has a meaning for kMore alone; the other rows just repeat their offset.
    if (d.verdict == PageVerdict::kMore) {
      EXPECT_EQ(d.next_offset, c.next_offset) << c.what;
    }
    EXPECT_EQ(d.reason.empty(), d.verdict != PageVerdict::kBroken) << c.what;
  }
}

// A server of `total` clients with ids 1..total, answering pages by offset;
// `misbehave` may rewrite a page before it is returned.
struct FakeServer {
  uint32_t total = 0;
  uint32_t page_size = kClientPageSize;
  std::function<void(uint32_t call, ClientPage&, std::vector<uint32_t>&)> misbehave;
  std::vector<uint32_t> offsets;
  std::map<uint32_t, LormErr> fail_at_call;

  // `call` counts from 0, being the number of offsets noted before this one. A call set to fail
  // still has its offset noted but leaves `nodes` and `page` untouched.
  LormErr Fetch(uint32_t offset, std::vector<uint32_t>& nodes, ClientPage& page) {
    uint32_t call = static_cast<uint32_t>(offsets.size());
    offsets.push_back(offset);
    if (auto it = fail_at_call.find(call); it != fail_at_call.end()) return it->second;
    std::vector<uint32_t> ids;
    for (uint32_t id = offset + 1; id <= total && ids.size() < page_size; ++id) ids.push_back(id);
    page.paged = true;
    page.node_count = static_cast<uint32_t>(ids.size());
    page.last_id = ids.empty() ? 0 : ids.back();
    // With 12000 clients and pages of 5000, the pages end at 5000, 10000 and 12000, and the third
    // is the last. An offset at or past the total gives an empty last page.
    page.last_page = ids.empty() || ids.back() == total;
    if (misbehave) misbehave(call, page, ids);
    // Appends, so entries of earlier pages stay if the caller passes the same vector again.
    nodes.insert(nodes.end(), ids.begin(), ids.end());
    return LormErr_OK;
  }
  PageFetcher<uint32_t> Fetcher() {
    return [this](uint32_t o, std::vector<uint32_t>& n, ClientPage& p) { return Fetch(o, n, p); };
  }
};

TEST(ClientPagingTest, CollectsAllPagesInOrderAndSwapsOnlyAtTheEnd) {
  FakeServer server;
  server.total = 12000;
  std::vector<uint32_t> out = {77, 78};
  // Used as a probe: it runs inside each fetch and leaves the page alone.
  server.misbehave = [&](uint32_t, ClientPage&, std::vector<uint32_t>&) {
    EXPECT_EQ(out, (std::vector<uint32_t>{77, 78})) << "caller's vector changed before the last page";
  };
  ASSERT_EQ(CollectClientPages<uint32_t>(server.Fetcher(), out, nullptr), LormErr_OK);
  EXPECT_EQ(server.offsets, (std::vector<uint32_t>{0, 5000, 10000}));
  // The size is 12000 and not 12002, so the old entries were replaced rather than added to.
  ASSERT_EQ(out.size(), 12000u);
  for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i + 1);
}

TEST(ClientPagingTest, FailuresLeaveTheCallerUntouched) {
  struct Case {
    const char* what;
    std::function<void(FakeServer&)> setup;
    LormErr result;
  };
  const Case cases[] = {
      {"second page fails", [](FakeServer& s) { s.fail_at_call[1] = LormErr_RpcSendFailed; }, LormErr_RpcSendFailed},
      {"server never pages",
       [](FakeServer& s) {
         s.misbehave = [](uint32_t, ClientPage& p, std::vector<uint32_t>&) { p.paged = false; };
       },
       LormErr_InternalError},
      {"server repeats the same page without end",
       [](FakeServer& s) {
         // The first answer moves the offset from 0 to 3. The second ends at 3 again, so the
         // offset no longer advances and the collection stops.
         s.misbehave = [](uint32_t, ClientPage& p, std::vector<uint32_t>& ids) {
           ids = {1, 2, 3};
           p.node_count = 3;
           p.last_id = 3;
           p.last_page = false;
         };
       },
       LormErr_InternalError},
      {"server sends empty pages without end",
       [](FakeServer& s) {
         // The first page is genuine. Later ones are empty and not marked last, though last_id
         // still holds the real value and seems to advance.
         s.misbehave = [](uint32_t call, ClientPage& p, std::vector<uint32_t>& ids) {
           if (call == 0) return;
           ids.clear();
           p.node_count = 0;
           p.last_page = false;
         };
       },
       LormErr_InternalError},
      {"server pages forever with tiny pages",
       [](FakeServer& s) {
         // Each page holds one new id and is valid by itself, so the page cap is what ends this
         // case.
         s.total = 0xFFFFFFF0;
         s.page_size = 1;
       },
       LormErr_InternalError},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.total = 12000;
    // Runs after the default total is set, so that a case can replace it.
    c.setup(server);
    std::vector<uint32_t> out = {5, 6, 7};
    std::string why;
    EXPECT_EQ(CollectClientPages<uint32_t>(server.Fetcher(), out, &why), c.result) << c.what;
    EXPECT_EQ(out, (std::vector<uint32_t>{5, 6, 7})) << c.what;
    EXPECT_LE(server.offsets.size(), kMaxClientPages) << c.what;
    // A failed fetch passes on its own error code, so a reason text is asked for just where the
    // paging itself was rejected.
    if (c.result == LormErr_InternalError) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace synctk
