// The generic checks over every class of the test catalogue, as the
// catalogue's own test runs them over its list; and the checks themselves
// against classes with the faults they exist to find.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "net/msg/TestCatalogue.h"
#include "net/msg/TestMessages.h"
#include "support/MessageChecks.h"

namespace {

const std::vector<msgcheck::Row>& Rows() {
  static const std::vector<msgcheck::Row> rows = {
#define LORM_MSG(type, cls, name, table) LORM_MSG_CHECK_ROW(type, cls, name, table)
#include "net/msg/TestMessages.def"
#undef LORM_MSG
  };
  return rows;
}

class CatalogueChecksTest : public testing::TestWithParam<msgcheck::Row> {};

TEST_P(CatalogueChecksTest, RowHoldsForEveryFlagCombination) {
  const msgcheck::Row& row = GetParam();
  EXPECT_TRUE(row.check(row, &CreateTestMessage));
}

INSTANTIATE_TEST_SUITE_P(TestCatalogue, CatalogueChecksTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<msgcheck::Row>& info) {
                           std::string name = info.param.cls;
                           return name.substr(name.rfind(':') + 1);
                         });

// Reads one field fewer than it writes.
class AsymmetricMsg : public NetMessageEncDec<AsymmetricMsg> {
 public:
  AsymmetricMsg() : NetMessageEncDec(1030) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->a;
    if constexpr (!std::is_same_v<Ctx, Decoder>) ctx % obj->b;
  }
  uint32_t a = 1;
  uint32_t b = 2;
};

// Accepts whatever it is given.
class LenientMsg : public NetMessageEncDec<LenientMsg> {
 public:
  LenientMsg() : NetMessageEncDec(1030) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->a;
  }
  bool DecodePayload(const char* buf, size_t len) override {
    NetMessageEncDec::DecodePayload(buf, len);
    return true;
  }
  uint32_t a = 1;
};

// Insists on consuming the whole payload.
class StrictMsg : public NetMessageEncDec<StrictMsg> {
 public:
  StrictMsg() : NetMessageEncDec(1030) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->a;
  }
  bool DecodePayload(const char* buf, size_t len) override {
    return NetMessageEncDec::DecodePayload(buf, len) && len == 4;
  }
  uint32_t a = 1;
};

// Writes more when it has a buffer than its sizing pass counted.
class SizeSkewMsg : public NetMessageEncDec<SizeSkewMsg> {
 public:
  SizeSkewMsg() : NetMessageEncDec(1030) {}
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->a;
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      if (ctx.Buffer() != nullptr) ctx % obj->a;
    }
  }
  uint32_t a = 1;
};

template <typename T>
T Filled() {
  T msg;
  FieldFiller filler;
  filler.Fill(msg);
  return msg;
}

TEST(MessageChecksTest, ChecksFindTheFaultsTheyExistFor) {
  struct Case {
    const char* fault;
    testing::AssertionResult result;
  };
  const Case cases[] = {
      {"read fewer fields than written", msgcheck::CheckRoundTrip(Filled<AsymmetricMsg>())},
      {"prefix accepted", msgcheck::CheckPrefixesRejected(Filled<LenientMsg>())},
      {"trailing bytes refused", msgcheck::CheckTrailingBytesAccepted(Filled<StrictMsg>())},
      {"sizing pass differs", msgcheck::CheckSizingPass(Filled<SizeSkewMsg>())},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.fault;
}

// A row whose listed name disagrees with the type table, or whose class is
// built with another type, fails its row check.
TEST(MessageChecksTest, RowMustMatchClassAndTypeTable) {
  msgcheck::Row wrong_name{1017, "PagedRequestMsg", "GetNode", MsgTable::kSent,
                           &msgcheck::CheckCatalogueRow<testmsg::PagedRequestMsg>};
  EXPECT_FALSE(wrong_name.check(wrong_name, &CreateTestMessage));
  msgcheck::Row wrong_type{1019, "PagedRequestMsg", "HeartbeatRequest", MsgTable::kSent,
                           &msgcheck::CheckCatalogueRow<testmsg::PagedRequestMsg>};
  EXPECT_FALSE(wrong_type.check(wrong_type, &CreateTestMessage));
  msgcheck::Row not_created{1017, "PagedRequestMsg", "GetNodes", MsgTable::kResponse,
                            &msgcheck::CheckCatalogueRow<testmsg::PagedRequestMsg>};
  EXPECT_FALSE(not_created.check(not_created, &CreateTestMessage));
}

}  // namespace
