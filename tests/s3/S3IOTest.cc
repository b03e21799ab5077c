// The object interface without a store: the interface's defaults, the
// factory, the process-wide abort predicate, the records' text forms and
// order, and which failures are worth another endpoint.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "s3/AwsIO.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3IO.h"

namespace tiering {
namespace {

// An interface object with only the pure operations filled, so the
// interface's own defaults answer the rest.
class BareIO : public S3IO {
 public:
  Status GetObject(Context&) override { return Status::kRefused; }
  Status HeadObject(Context&, bool) override { return Status::kRefused; }
  Status PutObject(Context&) override { return Status::kRefused; }
  Status DelObject(Context&) override { return Status::kRefused; }
  Status ListObjects(ListObjectsContext&) override { return Status::kRefused; }
  std::string CreateMultipartUploadID(const S3BucketCfg&, const std::string&, const std::string&) override {
    return "";
  }
  Status CompleteMultipartUpload(const S3BucketCfg&, const std::string&, const std::string&,
                                 std::vector<JointPutCompletedPart>&, std::string&, std::string) override {
    return Status::kRefused;
  }
  Status PutJointObject(JointPutContext&) override { return Status::kRefused; }
  TestBucketResult TestBucket(const S3BucketCfg&, bool) override { return {}; }
  Status AbortMultipartUpload(const std::string&, const std::string&) override { return Status::kRefused; }
};

// The secret and token are long, distinctive strings, so a search for them in a record's text
// can't match by chance.
S3BucketCfg SecretBucket() {
  S3BucketCfg cfg;
  cfg.bucket_id = 9;
  cfg.host = "store:9000";
  cfg.bucket_name = "data";
  cfg.access = "AKID";
  cfg.secret = "very-secret-key";
  cfg.token = "session-token-text";
  return cfg;
}

// The buffer operations report success, code 0, without doing any work, so a caller can't tell
// from the status that an implementation lacks them. The other operations in this object return
// kRefused, which keeps the two apart.
TEST(S3IOTest, TheInterfaceDefaultsTouchNothing) {
  BareIO io;
  Context ctx;
  ctx.key = "k";
  ctx.length = 10;
  char byte = 'x';
  char* buffer = &byte;
  EXPECT_EQ(io.GetObjectToBuffer(ctx, &buffer).code(), 0);
  EXPECT_EQ(buffer, &byte);
  EXPECT_EQ(byte, 'x');
  // A null buffer stays null: the default doesn't allocate one for the caller.
  char* none = nullptr;
  EXPECT_EQ(io.GetObjectToBuffer(ctx, &none).code(), 0);
  EXPECT_EQ(none, nullptr);
  JointPutContext put;
  put.part_length = 1;
  EXPECT_EQ(io.PutJointObjectFromBuffer(put, &byte).code(), 0);
  EXPECT_TRUE(put.completed_parts.empty());

  S3BucketCfg cfg = SecretBucket();
  bool called = false;
  // The default keeps the ids, the configuration and the predicate in the object itself. AwsIO
  // differs here: its predicate ends up process-wide. The lambda holds a reference to a local, so
  // io must not call it after this test returns.
  io.InitForOsd(3, 4, cfg, [&](uint16_t, uint16_t, bool) { return called = true; });
  EXPECT_EQ(io.osd_id, 3);
  EXPECT_EQ(io.second_id, 4);
  EXPECT_EQ(io.bucket_cfg, cfg);
  ASSERT_TRUE(io.should_abort);
  EXPECT_TRUE(io.should_abort(1, 2, false));
}

// The library type doesn't select a class: unset, aws and an unknown 7 all give an AwsIO. The
// object starts with id 0, a new bucket record and no predicate until InitForOsd is called.
TEST(S3IOTest, CreateS3IOGivesAwsIOForEveryTypeAndReportsANullPool) {
  LogCapture log;
  AwsS3ClientPool pool(AwsS3ClientPool::Settings{});
  for (S3LibraryType type : {S3LibraryType::kUnset, S3LibraryType::kAws, static_cast<S3LibraryType>(7)}) {
    std::shared_ptr<S3IO> io = CreateS3IO(type, &pool);
    // Asserted, not just expected, because the lines below dereference io.
    ASSERT_NE(dynamic_cast<AwsIO*>(io.get()), nullptr);
    EXPECT_EQ(io->osd_id, 0);
    EXPECT_EQ(io->bucket_cfg, S3BucketCfg());
    EXPECT_FALSE(io->should_abort);
  }
  // Checked before the null pool is passed, so the single message counted afterwards must come
  // from that call.
  EXPECT_TRUE(log.Find("INFO", "Unexpected condition").empty());
  // A null pool still yields an object, with one message logged, so callers get a failing status
  // from the operations and not a null pointer to test for.
  std::shared_ptr<S3IO> orphan = CreateS3IO(S3LibraryType::kUnset, nullptr);
  EXPECT_NE(dynamic_cast<AwsIO*>(orphan.get()), nullptr);
  EXPECT_EQ(log.Find("INFO", "Unexpected condition").size(), 1u);
  // Without a pool nothing is sent, and the failure is a status.
  Context ctx;
  ctx.key = "k";
  EXPECT_EQ(orphan->HeadObject(ctx, false).code(), Status::kRefused);
  ListObjectsContext list;
  EXPECT_EQ(orphan->ListObjects(list).code(), Status::kRefused);
}

// ShouldAbortAwsTask is shared by the whole process: a later InitForOsd on any AwsIO replaces the
// predicate for all of them. The ids passed at the call decide the answer, here true for 5 and 6
// and false for 5 and 7.
TEST(S3IOTest, InitForOsdInstallsTheProcessWidePredicate) {
  LogCapture log;
  AwsS3ClientPool pool(AwsS3ClientPool::Settings{});
  std::shared_ptr<S3IO> io = CreateS3IO(S3LibraryType::kAws, &pool);
  S3BucketCfg cfg = SecretBucket();
  io->InitForOsd(5, 6, cfg, [](uint16_t osd, uint16_t second, bool) { return osd == 5 && second == 6; });
  EXPECT_EQ(io->bucket_cfg, cfg);
  EXPECT_FALSE(io->should_abort) << "moved into the process-wide predicate";
  ASSERT_TRUE(static_cast<bool>(ShouldAbortAwsTask));
  EXPECT_TRUE(ShouldAbortAwsTask(5, 6, false));
  EXPECT_FALSE(ShouldAbortAwsTask(5, 7, false));
  EXPECT_TRUE(log.Find("INFO", "Unexpected condition").empty());

  // A null predicate clears the shared one and logs once. It also leaves no lambda from this test
  // behind for later tests in the process.
  io->InitForOsd(5, 6, cfg, nullptr);
  EXPECT_FALSE(static_cast<bool>(ShouldAbortAwsTask));
  // Calling the cleared predicate answers false, where an empty std::function would throw, so
  // callers need no check of their own.
  EXPECT_FALSE(ShouldAbortAwsTask(5, 6, false));
  EXPECT_EQ(log.Find("INFO", "Unexpected condition ShouldAbortAwsTask not callable").size(), 1u);
}

TEST(S3IOTest, RecordTextsAndPartOrder) {
  Context ctx;
  ctx.local_path = "/data/f";
  ctx.key = "dir/f";
  ctx.size_hint = 10;
  ctx.local_offset = 4;
  ctx.length = 6;
  // The bucket id and the single flag are arguments of GetStr, not fields of the context, so the
  // caller has to supply them for the log line.
  EXPECT_EQ(ctx.GetStr(7, true), "(localf=/data/f s3key=dir/f bid=7 sizehint=10 off=4 len=6 single=true");

  ListObjectsContext list;
  list.bucket_cfg = SecretBucket();
  list.prefix = "p/";
  list.marker = "p/9";
  list.batch = 1000;
  const std::string text = list.ToStr();
  // The list text embeds the bucket's own ToStr, so it inherits the masking of secret and token.
  // Printing the fields separately here would lose that.
  EXPECT_EQ(text, "(bcfg=" + list.bucket_cfg.ToStr() + " prefix=p/ marker=p/9 batch=1000)");
  EXPECT_EQ(text.find("very-secret-key"), std::string::npos);
  EXPECT_EQ(text.find("session-token-text"), std::string::npos);
  EXPECT_NE(text.find("secret=*** token=***"), std::string::npos);

  // Part number 1 occurs twice. The stable sort keeps equal numbers in their given order, so the
  // result is a, a2, b, c; with std::sort the order of the first two would not be guaranteed.
  std::vector<JointPutCompletedPart> parts = {{3, "c"}, {1, "a"}, {2, "b"}, {1, "a2"}};
  std::stable_sort(parts.begin(), parts.end(), JointPutCompletedPart::Compare);
  EXPECT_EQ(parts[0].etag, "a");
  EXPECT_EQ(parts[1].etag, "a2");
  EXPECT_EQ(parts[3].part_number, 3);
}

// The last constructor argument is the error's own retryable flag. IncompleteBody is retried
// although its flag is false. RequestCancelled has the same kind, code and flag and is not, so the
// exception name decides between those two.
TEST(S3IOTest, ShouldRetryTakesTheRetryableFlagOrACutBody) {
  struct Case {
    aws::S3Error error;
    bool retry;
  };
  const Case cases[] = {
      {aws::S3Error(aws::S3Errors::kSlowDown, 503, "SlowDown", "", true), true},
      {aws::S3Error(aws::S3Errors::kNetworkConnection, 0, "NetworkConnection", "", true), true},
      {aws::S3Error(aws::S3Errors::kUnknown, 0, "IncompleteBody", "", false), true},
      {aws::S3Error(aws::S3Errors::kAccessDenied, 403, "AccessDenied", "", false), false},
      {aws::S3Error(aws::S3Errors::kNoSuchUpload, 404, "NoSuchUpload", "", false), false},
      {aws::S3Error(aws::S3Errors::kUnknown, 0, "RequestCancelled", "", false), false},
  };
  for (const Case& c : cases) EXPECT_EQ(AwsIO::ShouldRetry(c.error), c.retry) << c.error.GetExceptionName();
}

}  // namespace
}  // namespace tiering
