/*
 * Runs the add, delete and list ACL works from start to finish against a fake peer that stands in
 * for the cluster and records what is sent to it. Each table row prepares a fresh peer, runs one
 * work through RunWork, and compares the code, the text, the counter and the traffic or the listed
 * lines. The last two tests make the peer throw, to pin what a work leaves behind when an
 * exception escapes. Across all of them a work must count its counter exactly once, however it
 * ends.
 */
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "admin/AddAclWork.h"
#include "admin/DeleteAclWork.h"
#include "admin/FakeClientAccessPeer.h"
#include "admin/ListAclWork.h"

namespace {

using Sent = FakeClientAccessPeer::Sent;

// What a finished work leaves with its caller: the answer's code and text, and how often it
// counted.
struct Outcome {
  LormErr code;
  std::string result;
  int count;
};

// `make` receives the three places a work answers to and returns a new work, which the unique_ptr
// here owns. The code starts as InternalError, so an expected OK proves that the work wrote it.
// Process is called directly on this thread with no buffers, so the results can be read as soon as
// it returns.
template <typename MakeWork>
Outcome RunWork(MakeWork make) {
  SynchronizedCounter counter;
  LormErr err = LormErr_InternalError;
  std::string result;
  std::unique_ptr<Work> work(make(&result, &err, &counter));
  work->Process(nullptr, 0, nullptr, 0);
  return {err, result, counter.Count()};
}

// `setup` alters the peer before the run. `sent` is the message expected at the peer, and an empty
// optional means that the work must stop before sending anything.
struct AddCase {
  const char* name;
  std::function<void(FakeClientAccessPeer&)> setup;
  const char* path;
  const char* ip;
  const char* id;
  int mode;
  LormErr code;
  const char* result;
  std::optional<Sent> sent;
};

TEST(AclWorksTest, AddChecksThenSendsTheNormalisedRule) {
  auto none = [](FakeClientAccessPeer&) {};
  // The rows show what the work adds to the plain input checks: the path is normalised before it
  // is sent, the mode number becomes "rw" or "ro", and relative paths, ".." components, files and
  // missing paths are refused with nothing sent. In the first row "//a//b/" and mode 1 go out as
  // "/a/b" and "ro". A failed exchange differs from the refusals in that its message does appear
  // in `sent`.
  const AddCase cases[] = {
      {"ro by address", none, "//a//b/", "10.0.0.*", "", 1, LormErr_OK,
       "Add acl successfully. path=/a/b, ip=10.0.0.*, id=", Sent{"add", "/a/b", "10.0.0.*", "", "ro"}},
      {"rw by id at the root", none, "///", "", "c1", 0, LormErr_OK, "Add acl successfully. path=/, ip=, id=c1",
       Sent{"add", "/", "", "c1", "rw"}},
      {"mode neither RW nor RO", none, "/a", "", "c1", 7, LormErr_InvalidArgument, "Mode is invalid. mode=7",
       std::nullopt},
      {"negative mode", none, "/a", "10.0.0.1", "", -1, LormErr_InvalidArgument, "Mode is invalid. mode=-1",
       std::nullopt},
      {"largest mode", none, "/a", "", "c1", 2147483647, LormErr_InvalidArgument,
       "Mode is invalid. mode=2147483647", std::nullopt},
      {"parent component at the root", none, "/..", "", "c1", 0, LormErr_InvalidArgument, "Path is invalid. path=/..",
       std::nullopt},
      {"parent component below a directory", none, "/a/..", "", "c1", 0, LormErr_InvalidArgument,
       "Path is invalid. path=/a/..", std::nullopt},
      {"parent components leaving the mount", none, "/../../../../tmp", "", "c1", 0, LormErr_InvalidArgument,
       "Path is invalid. path=/../../../../tmp", std::nullopt},
      {"input check", none, "/a", "10.0.0.256", "", 0, LormErr_InvalidArgument, "IP is invalid. ip=10.0.0.256",
       std::nullopt},
      {"neither ip nor id", none, "/a", "", "", 0, LormErr_InvalidArgument, "Choose one between acl_id and acl_ip",
       std::nullopt},
      {"no master", [](FakeClientAccessPeer& p) { p.master = false; }, "/a", "", "c1", 0, LormErr_InvalidArgument,
       "Failed to reference master mgr", std::nullopt},
      {"relative path", none, "a/b", "", "c1", 0, LormErr_InvalidArgument, "Path is invalid. path=a/b", std::nullopt},
      {"not a directory", none, "/file", "", "c1", 0, LormErr_InvalidArgument, "Path is invalid. path=/file",
       std::nullopt},
      {"missing path", none, "/missing", "", "c1", 0, LormErr_InvalidArgument, "Path is invalid. path=/missing",
       std::nullopt},
      {"exchange fails", [](FakeClientAccessPeer& p) { p.fail_exchange = true; }, "/a", "", "c1", 0,
       LormErr_RpcSendFailed, "Failed to add acl. path=/a, ip=, acl_id=c1", Sent{"add", "/a", "", "c1", "rw"}},
  };
  for (const auto& c : cases) {
    // A new peer for each row keeps one row's switches and records out of the next.
    FakeClientAccessPeer peer;
    c.setup(peer);
    auto out = RunWork([&](std::string* r, LormErr* e, SynchronizedCounter* n) {
      return new AddAclWork(r, e, n, peer, c.path, c.ip, c.id, c.mode);
    });
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.count, 1) << c.name;
    // The record is copied under the peer's lock and compared afterwards, outside it.
    auto sent = peer.Locked([&] { return peer.sent; });
    EXPECT_EQ(sent.empty() ? std::nullopt : std::optional<Sent>(sent.front()), c.sent) << c.name;
  }
}

// A code returned by the master is an answered exchange, so it must reach the caller as it is,
// here AlreadyExist, and not become RpcSendFailed. The text is the same as for a failed exchange,
// so the code alone tells the two apart.
TEST(AclWorksTest, AddPassesTheMastersCodeThrough) {
  struct RefusingPeer : FakeClientAccessPeer {
    std::optional<int32_t> AddClientAccess(const std::string&, const std::string&, const std::string&,
                                           const std::string&) override {
      return LormErr_AlreadyExist;
    }
  } peer;
  auto out = RunWork([&](std::string* r, LormErr* e, SynchronizedCounter* n) {
    return new AddAclWork(r, e, n, peer, "/a", "1.2.3.4", "", 0);
  });
  EXPECT_EQ(out.code, LormErr_AlreadyExist);
  EXPECT_EQ(out.result, "Failed to add acl. path=/a, ip=1.2.3.4, acl_id=");
}

// `sent` tells whether exactly one message or none may reach the peer; its contents are not
// compared.
struct DeleteCase {
  const char* name;
  std::function<void(FakeClientAccessPeer&)> setup;
  const char* path;
  const char* ip;
  const char* id;
  LormErr code;
  const char* result;
  bool sent;
};

TEST(AclWorksTest, DeleteOutcomes) {
  // The rule is stored under "/a/b", so deleting "/a//b/" succeeds only if the work normalises the
  // path first.
  auto with_rule = [](FakeClientAccessPeer& p) { (void)p.AddClientAccess("/a/b", "10.0.0.1", "", "rw"); };
  // A rule that does not exist is found out by sending: the message goes out and NoDataAvailable
  // comes back. Missing root rights, a missing master or a request naming neither address nor id
  // stop the work earlier. A missing master gives UknownNode here, but InvalidArgument for add and
  // RpcSendFailed for list.
  const DeleteCase cases[] = {
      {"existing rule, path normalised", with_rule, "/a//b/", "10.0.0.1", "", LormErr_OK,
       "Delete acl successfully. path=/a/b, ip=10.0.0.1, id=", true},
      {"no such rule", with_rule, "/a/b", "", "c9", LormErr_NoDataAvailable, "Failed to delete acl without record",
       true},
      {"neither ip nor id", with_rule, "/a/b", "", "", LormErr_InvalidArgument, "Choose one between acl_id and acl_ip",
       false},
      {"not root", [](FakeClientAccessPeer& p) { p.root = false; }, "/a", "", "c1", LormErr_InvalidArgument,
       "Failed to delete acl without root privileges", false},
      {"no master", [](FakeClientAccessPeer& p) { p.master = false; }, "/a", "", "c1", LormErr_UknownNode,
       "Failed to reference master mgr", false},
      {"exchange fails", [](FakeClientAccessPeer& p) { p.fail_exchange = true; }, "/a", "", "c1", LormErr_RpcSendFailed,
       "Failed to delete acl. path=/a, ip=, id=c1", true},
  };
  for (const auto& c : cases) {
    FakeClientAccessPeer peer;
    c.setup(peer);
    // Setup may have stored a rule through AddClientAccess, the same call the add work uses.
    // Emptying the record leaves only what the delete work sends.
    peer.sent.clear();
    auto out = RunWork([&](std::string* r, LormErr* e, SynchronizedCounter* n) {
      return new DeleteAclWork(r, e, n, peer, c.path, c.ip, c.id);
    });
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.count, 1) << c.name;
    EXPECT_EQ(peer.Locked([&] { return peer.sent.size(); }), c.sent ? 1u : 0u) << c.name;
  }
}

// `lines` holds the expected rule texts in order; the failing rows expect none, so a failed
// listing must leave the response without entries.
TEST(AclWorksTest, ListOutcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeClientAccessPeer&)> setup;
    const char* path;
    LormErr code;
    const char* result;
    std::vector<std::string> lines;
  };
  // The id rule is stored before the address range, yet the first row expects the range first, so
  // the listing follows the rule type and not the order of adding.
  auto with_rules = [](FakeClientAccessPeer& p) {
    (void)p.AddClientAccess("/x", "", "client-a", "rw");
    (void)p.AddClientAccess("/x", "10.0.1.[5-9]", "", "ro");
  };
  const Case cases[] = {
      {"rules in type order",
       with_rules,
       "/x",
       LormErr_OK,
       "List acl successfully. path=/x",
       {"10.0.1.[5-9]      ro", "client-a      rw"}},
      // The path is sent as received: no normalisation.
      {"unnormalised path finds nothing", with_rules, "/x/", LormErr_NotDir, "Path=/x/ is not exist", {}},
      {"not root",
       [](FakeClientAccessPeer& p) { p.root = false; },
       "/x",
       LormErr_InvalidArgument,
       "Acl command requires root privileges",
       {}},
      {"no master",
       [](FakeClientAccessPeer& p) { p.master = false; },
       "/x",
       LormErr_RpcSendFailed,
       "Failed to reference master mgr",
       {}},
      {"exchange fails",
       [](FakeClientAccessPeer& p) { p.fail_exchange = true; },
       "/x",
       LormErr_RpcSendFailed,
       "Failed to list acl. path=/x",
       {}},
  };
  for (const auto& c : cases) {
    FakeClientAccessPeer peer;
    c.setup(peer);
    // A response of its own for each row, since the work appends its entries to what is already
    // there.
    PaskAgent::ListAclResponse response;
    auto out = RunWork([&](std::string* r, LormErr* e, SynchronizedCounter* n) {
      return new ListAclWork(r, e, n, peer, &response, c.path);
    });
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.count, 1) << c.name;
    std::vector<std::string> lines;
    for (const auto& info : response.acl_info_list()) lines.push_back(info.response());
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace

namespace {

// A peer whose cluster-map refresh fails with an exception.
class ThrowingPeer : public FakeClientAccessPeer {
 public:
  void RefreshClusterMap() override { throw std::runtime_error("refresh broke"); }
};

// An exception out of the peer must do three things: fill in the answer, count the counter once so
// that anyone waiting for it is released, and still leave Process for the caller to see. All three
// works are held to the same behaviour.
TEST(AclWorksTest, AnEscapingExceptionIsAnsweredCountedAndPassedOn) {
  ThrowingPeer peer;
  PaskAgent::ListAclResponse response;
  // The makers share one signature so that a single loop can run them. Their arguments are ones
  // the input checks accept, which leaves the throwing refresh as the reason for the failure.
  std::function<Work*(std::string*, LormErr*, SynchronizedCounter*)> makers[] = {
      [&](std::string* r, LormErr* e, SynchronizedCounter* c) { return new AddAclWork(r, e, c, peer, "/a", "", "c1", 0); },
      [&](std::string* r, LormErr* e, SynchronizedCounter* c) { return new DeleteAclWork(r, e, c, peer, "/a", "", "c1"); },
      [&](std::string* r, LormErr* e, SynchronizedCounter* c) { return new ListAclWork(r, e, c, peer, &response, "/a"); },
  };
  for (auto& make : makers) {
    SynchronizedCounter counter;
    // Starts as OK, the opposite of RunWork, so that the InternalError expected below must have
    // been written by the work.
    LormErr err = LormErr_OK;
    std::string result;
    std::unique_ptr<Work> work(make(&result, &err, &counter));
    EXPECT_THROW(work->Process(nullptr, 0, nullptr, 0), std::runtime_error);
    EXPECT_EQ(counter.Count(), 1);
    EXPECT_EQ(err, LormErr_InternalError);
    EXPECT_EQ(result, "Internal error while processing the request");
  }
}

}  // namespace

namespace {

class NonStandardThrowingPeer : public FakeClientAccessPeer {
 public:
  // An int is not derived from std::exception, so a handler for standard exceptions alone would
  // miss it.
  void RefreshClusterMap() override { throw 7; }
};

// The peer throws the int 7, but the caller must see a std::runtime_error: EXPECT_THROW fails if
// the int itself gets through. The count and the code must match those of a standard exception, so
// callers need to handle one kind only.
TEST(AclWorksTest, ANonStandardExceptionTravelsOnAsAStandardOne) {
  NonStandardThrowingPeer peer;
  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  std::string result;
  DeleteAclWork work(&result, &err, &counter, peer, "/a", "", "c1");
  EXPECT_THROW(work.Process(nullptr, 0, nullptr, 0), std::runtime_error);
  EXPECT_EQ(counter.Count(), 1);
  EXPECT_EQ(err, LormErr_InternalError);
}

}  // namespace
