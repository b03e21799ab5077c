#include <gtest/gtest.h>

#include "api/ApiTestServer.h"
#include "api/HandOver.h"

namespace {

// A work that writes a code and a text where its form puts them.
class ScriptedWork : public Work {
 public:
  ScriptedWork(SynchronizedCounter* counter, LormErr* err, PaskAgent::ResMes* res, LormErr code, std::string text)
      : counter_(counter), err_(err), res_(res), code_(code), text_(std::move(text)) {}
  void Process(char*, unsigned, char*, unsigned) override {
    if (err_) *err_ = code_;
    if (res_) {
      res_->set_error_code(code_);
      res_->set_result(text_);
    }
    counter_->IncCount();
  }

 private:
  SynchronizedCounter* counter_;
  LormErr* err_;
  PaskAgent::ResMes* res_;
  LormErr code_;
  std::string text_;
};

TEST(HandOverTest, FormsAnswerAsTheyPromise) {
  ApiTestServer api;
  MultiWorkQueue& queue = api.ApiWorkQueue();
  struct Case {
    LormErr code;
    grpc::StatusCode cancel_status;
    const char* cancel_message;
  };
  const Case cases[] = {{LormErr_OK, grpc::StatusCode::OK, ""},
                        {LormErr_InternalError, grpc::StatusCode::CANCELLED, "the bucket list failed"},
                        {LormErr_InvalidArgument, grpc::StatusCode::CANCELLED, "the bucket list failed"}};
  for (const auto& c : cases) {
    // Cancel-on-error: the work's own text is the status message.
    PaskAgent::ResMes filled;
    auto status = HandOverCancelOnError(queue, filled, [&](LormErr* err, SynchronizedCounter* counter) {
      return new ScriptedWork(counter, err, &filled, c.code, c.code ? "the bucket list failed" : "listed");
    });
    EXPECT_EQ(status.error_code(), c.cancel_status) << c.code;
    EXPECT_EQ(status.error_message(), c.cancel_message) << c.code;

    // The code and its name, status OK.
    PaskAgent::ResMes named;
    status = HandOverWithCodeName(queue, &named, [&](LormErr* err, SynchronizedCounter* counter) {
      return new ScriptedWork(counter, err, nullptr, c.code, "");
    });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(named.error_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(named.result(), LormErrToStr(c.code));

    // The work fills the answer; status OK whatever it wrote.
    PaskAgent::ResMes own;
    status = HandOverFilledByWork(queue, [&](SynchronizedCounter* counter) {
      return new ScriptedWork(counter, nullptr, &own, c.code, "own text");
    });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(own.error_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(own.result(), "own text");
  }
}

}  // namespace
