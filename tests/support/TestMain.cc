#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// CTest reports an entry as Passed when its tests skipped, and keeps the
// output of entries that pass to itself. Each skipped test therefore leaves
// one line with this mark and its reason, which the test script gathers from
// CTest's log and prints after the run.
constexpr const char* kSkipMark = "LORM-SKIPPED";
// The exit code of a run in which no test passed and none failed: CTest's
// SKIP_RETURN_CODE of every test entry (cmake/Lorm.cmake).
constexpr int kNothingPassed = 77;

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
  const int status = RUN_ALL_TESTS();
  // An entry none of whose tests passed and none failed (all skipped, or
  // none to run) tells CTest so by its exit code; one whose tests all
  // failed fails.
  if (status == 0 && testing::UnitTest::GetInstance()->successful_test_count() == 0) return kNothingPassed;
  return status;
}
