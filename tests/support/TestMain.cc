#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// CTest reports an entry as Passed when its tests skipped, and keeps the
// output of entries that pass to itself. Each skipped test therefore leaves
// one line with this mark and its reason, which the test script gathers from
// CTest's log and prints after the run.
constexpr const char* kSkipMark = "LORM-SKIPPED";

class SkipReporter : public testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.skipped()) reason_ = result.message();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (info.result() && info.result()->Skipped()) {
      std::string reason = reason_.empty() ? "no reason given" : reason_;
      for (char& c : reason)
        if (c == '\n' || c == '\r') c = ' ';
      std::printf("%s %s.%s: %s\n", kSkipMark, info.test_suite_name(), info.name(), reason.c_str());
      std::fflush(stdout);
    }
    reason_.clear();
  }

 private:
  std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new SkipReporter);
  return RUN_ALL_TESTS();
}
