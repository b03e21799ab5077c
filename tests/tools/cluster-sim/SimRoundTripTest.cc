// Every request the agent sends, through the in-process stand-in: for each
// sent-only row of the catalogue (and the mirror ping), filled samples under
// every flag combination the class may carry go out with MsgLib::SendReq;
// the stand-in must decode each into the very class (its re-encoding gives
// the bytes sent) and one generic handler answers with a filled answer of
// the row's answer class, which must come back to the caller as that class
// with the same bytes. The acknowledgement and the channel set-up frames
// have no answer and go one way.
//
// The answer class of a row is the catalogue's class of the next type
// number: a new request row without one fails to compile here.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "SimClient.h"
#include "cluster-sim/ClusterSim.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/MessageChecks.h"

#define LORM_MSG(type, cls, name, table)
#include "net/messages/Messages.def"
#undef LORM_MSG

namespace {

using std::chrono::milliseconds;

// The catalogue's class of each type number.
template <uint16_t kType>
struct RowClass;
#define LORM_MSG(type, cls, name, table) \
  template <>                            \
  struct RowClass<type> {                \
    using Type = cls;                    \
  };
#include "net/messages/Messages.def"
#undef LORM_MSG

// The answer type of a request; 0 for the frames that have none (the
// acknowledgement and the channel set-up frames).
constexpr uint16_t AnswerType(uint16_t type) {
  for (uint16_t one_way : {uint16_t{4003}, uint16_t{4001}, uint16_t{4007}, uint16_t{4011}})
    if (type == one_way) return 0;
  // The servers' statistics requests are answered two numbers on.
  if (type == 6003 || type == 6004) return static_cast<uint16_t>(type + 2);
  return static_cast<uint16_t>(type + 1);
}

// An answer of class R with every field filled under its whole feature
// mask, less the flags of a form that is never read back; it keeps the
// texts its views point at.
template <typename R>
class Filled : public R {
 public:
  Filled() {
    R& self = *this;
    self.feature_flags = static_cast<uint16_t>(self.GetFeatureMask() & ~msgcheck::EncodeOnlyFeatureFlags<R>());
    filler_.Fill(self);
  }

 private:
  FieldFiller filler_;
};

template <typename R>
std::unique_ptr<NetMessage> FilledAnswer(const sim::SimRequest&) {
  return std::make_unique<Filled<R>>();
}

class RoundTrip {
 public:
  RoundTrip() : port_(cluster_.Listen(sim::SimRole::kMgr)), node_(synctest::MgrNode(env_, port_)) {}

  // Sends every sample of T and checks both directions.
  template <uint16_t kType, typename T>
  testing::AssertionResult Check() {
    constexpr uint16_t kAnswer = AnswerType(kType);
    if constexpr (kAnswer != 0) {
      cluster_.SetHandler(kType, &FilledAnswer<typename RowClass<kAnswer>::Type>);
    } else {
      cluster_.SetHandler(kType, [](const sim::SimRequest&) { return nullptr; });
    }
    return msgcheck::ForEachSample<T>([&](T& msg) -> testing::AssertionResult {
      cluster_.ClearRecords();
      if constexpr (kAnswer != 0) {
        if (auto r = Exchange<typename RowClass<kAnswer>::Type>(msg, kAnswer); !r) return r;
      } else {
        simtest::SimClient(port_).Send(msg);
      }
      return Received(msg, kType);
    });
  }

  std::vector<uint16_t> Unexpected() const { return cluster_.UnexpectedTypes(); }

 private:
  template <typename R>
  testing::AssertionResult Exchange(NetMessage& msg, uint16_t answer) {
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node_, &msg, answer, RpcTimeoutCfg{5000, false, true});
    if (ctx.err != LormErr_OK) return testing::AssertionFailure() << "exchange failed: " << LormErrToStr(ctx.err);
    const auto* typed = dynamic_cast<const R*>(ctx.resp_msg);
    if (!typed || typeid(*typed) != typeid(R))
      return testing::AssertionFailure() << "answer " << answer << " came back as another class";
    if (msgcheck::Payload(*typed) != msgcheck::Payload(Filled<R>()))
      return testing::AssertionFailure() << "answer " << answer << " came back with other bytes";
    return testing::AssertionSuccess();
  }

  template <typename T>
  testing::AssertionResult Received(const T& sent, uint16_t type) {
    sim::SimRequestPtr req = cluster_.WaitForRequest(type, milliseconds(5000));
    if (!req) return testing::AssertionFailure() << "the stand-in got no request";
    const msgcheck::Bytes payload = msgcheck::Payload(sent);
    const msgcheck::Bytes on_wire(req->frame.begin() + kNetMessageHeaderSize, req->frame.end());
    if (on_wire != payload) return testing::AssertionFailure() << "the frame carries other bytes";
    const T* decoded = req->As<T>();
    if (!decoded) return testing::AssertionFailure() << "the stand-in did not decode it into its class";
    if (msgcheck::Payload(*decoded) != payload)
      return testing::AssertionFailure() << "decoded, it re-encodes as\n  " << msgcheck::Hex(msgcheck::Payload(*decoded))
                                         << "\nnot\n  " << msgcheck::Hex(payload);
    return testing::AssertionSuccess();
  }

  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  uint16_t port_;
  std::shared_ptr<Node> node_;
};

struct Row {
  uint16_t type;
  const char* cls;
  testing::AssertionResult (*check)(RoundTrip& trip);
};

template <uint16_t kType, typename T>
testing::AssertionResult CheckRow(RoundTrip& trip) {
  return trip.Check<kType, T>();
}

// The row of a sent-only class; null for the others, which are answers.
template <uint16_t kType, typename T, MsgTable kTable>
constexpr Row SentRow(const char* cls) {
  if constexpr (kTable == MsgTable::kSent) {
    return Row{kType, cls, &CheckRow<kType, T>};
  } else {
    return Row{kType, cls, nullptr};
  }
}

std::vector<Row> Rows() {
  const Row all[] = {
#define LORM_MSG(type, cls, name, table) SentRow<type, cls, MsgTable::table>(#cls),
#include "net/messages/Messages.def"
#undef LORM_MSG
      // The one request the agent sends that sits in a table of received
      // messages.
      Row{MirrorPingMsg::kType, "MirrorPingMsg", &CheckRow<MirrorPingMsg::kType, MirrorPingMsg>},
  };
  std::vector<Row> rows;
  for (const Row& row : all)
    if (row.check) rows.push_back(row);
  return rows;
}

class SimRoundTripTest : public testing::TestWithParam<Row> {};

TEST_P(SimRoundTripTest, RequestAndAnswerKeepTheirClassAndBytes) {
  RoundTrip trip;
  EXPECT_TRUE(GetParam().check(trip));
  EXPECT_TRUE(trip.Unexpected().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, SimRoundTripTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.cls;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
