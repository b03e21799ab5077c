// The bucket record: its new value as text, the masking of the credentials,
// which fields equality and the hash see, and the state of a decoded record.
#include "net/messages/s3/records/S3BucketCfg.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/Decoder.h"
#include "support/MessageChecks.h"

namespace {

// Gives each field that the tests print or change a value of its own, so a single altered field
// shows up in a comparison. The state is down on purpose: a decoded copy that comes back up can't
// have taken it from here.
S3BucketCfg Filled() {
  S3BucketCfg cfg;
  cfg.ver = 7;
  cfg.bucket_id = 12;
  cfg.host = "a.example:9000,b.example";
  cfg.bucket_name = "photos";
  cfg.protocol = S3BucketCfg::kHttp;
  cfg.uri = S3BucketCfg::kPathStyle;
  cfg.access = "AKID";
  cfg.secret = "s3cr3t-key";
  cfg.token = "sess10n-t0ken";
  cfg.region = "eu-west-1";
  cfg.type = static_cast<uint8_t>(S3LibraryType::kAws);
  cfg.is_valid = true;
  cfg.sfile_size = 1 << 20;
  cfg.file_executor_nr = 4;
  cfg.sfile_buffer_size = 8 << 20;
  cfg.multi_executor_nr = 5;
  cfg.client_max_connections = 6;
  cfg.link_num = 2;
  cfg.tiering_num = 3;
  cfg.state = static_cast<uint8_t>(S3BucketState::kDown);
  return cfg;
}

// Wraps the record in a carrier message and returns that message's payload. The tests hand these
// bytes straight to S3BucketCfg::Encode from offset 0, so they rely on the carrier putting nothing
// in front of the record.
msgcheck::Bytes EncodeRecord(const S3BucketCfg& cfg) { return msgcheck::Payload(RecordCarrierMsg<S3BucketCfg>(cfg)); }

TEST(S3BucketCfgTest, NewRecordText) {
  // Id and name print joined by a dot, so a new record reads "0." with nothing after it. Unset
  // protocol, uri and type print as 255, and a new record's state is 3, up.
  EXPECT_EQ(S3BucketCfg().ToStr(),
            "(host= bucket=0. protocol=255 uri=255 access= secret=*** token=*** region= type=255 state=3 ver=0)");
  EXPECT_EQ(Filled().ToStr(),
            "(host=a.example:9000,b.example bucket=12.photos protocol=1 uri=1 access=AKID secret=*** token=*** "
            "region=eu-west-1 type=2 state=4 ver=7)");
}

// The search looks for the secret values themselves, so they must be non-empty here: find("")
// matches at 0 and would fail the check.
TEST(S3BucketCfgTest, TextNeverShowsSecretOrToken) {
  S3BucketCfg cfg = Filled();
  // Both text forms are joined, so one search covers the tuning text as well.
  std::string text = cfg.ToStr() + cfg.TuningStr();
  EXPECT_EQ(text.find(cfg.secret), std::string::npos);
  EXPECT_EQ(text.find(cfg.token), std::string::npos);
  EXPECT_NE(text.find("access=AKID"), std::string::npos);

  // The mask stays when the values are empty, so the text doesn't tell whether a secret or token
  // is set.
  cfg.secret.clear();
  cfg.token.clear();
  EXPECT_NE(cfg.ToStr().find("secret=*** token=***"), std::string::npos);
}

// Each row changes one field in a copy of the filled record. A new field needs a row here and a
// decision on whether equality, and with it the hash, should see it.
TEST(S3BucketCfgTest, EqualityAndHashSeeEverythingButTypeCountsAndState) {
  struct Case {
    const char* what;
    std::function<void(S3BucketCfg&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"type", [](S3BucketCfg& c) { c.type = 0; }, true},
      {"link_num", [](S3BucketCfg& c) { c.link_num = 99; }, true},
      {"tiering_num", [](S3BucketCfg& c) { c.tiering_num = 99; }, true},
      {"state", [](S3BucketCfg& c) { c.state = 1; }, true},
      {"ver", [](S3BucketCfg& c) { c.ver = 8; }, false},
      {"bucket_id", [](S3BucketCfg& c) { c.bucket_id = 13; }, false},
      {"host", [](S3BucketCfg& c) { c.host = "a.example:9000"; }, false},
      {"bucket_name", [](S3BucketCfg& c) { c.bucket_name = "other"; }, false},
      {"protocol", [](S3BucketCfg& c) { c.protocol = S3BucketCfg::kHttps; }, false},
      {"uri", [](S3BucketCfg& c) { c.uri = S3BucketCfg::kVirtualHost; }, false},
      {"access", [](S3BucketCfg& c) { c.access = "AKID2"; }, false},
      {"secret", [](S3BucketCfg& c) { c.secret = "other"; }, false},
      {"token", [](S3BucketCfg& c) { c.token = ""; }, false},
      {"region", [](S3BucketCfg& c) { c.region = ""; }, false},
      {"is_valid", [](S3BucketCfg& c) { c.is_valid = false; }, false},
      {"sfile_size", [](S3BucketCfg& c) { c.sfile_size = 1; }, false},
      {"file_executor_nr", [](S3BucketCfg& c) { c.file_executor_nr = 1; }, false},
      {"sfile_buffer_size", [](S3BucketCfg& c) { c.sfile_buffer_size = 1; }, false},
      {"multi_executor_nr", [](S3BucketCfg& c) { c.multi_executor_nr = 1; }, false},
      {"client_max_connections", [](S3BucketCfg& c) { c.client_max_connections = 1; }, false},
  };
  const S3BucketCfg base = Filled();
  std::hash<S3BucketCfg> hash;
  for (const Case& c : cases) {
    S3BucketCfg other = base;
    c.change(other);
    // Compared from both sides, so an operator that checks a field in one direction only would
    // fail.
    EXPECT_EQ(base == other, c.equal) << c.what;
    EXPECT_EQ(other == base, c.equal) << c.what;
    // Equal records must hash alike, or unordered containers would miss them. Unequal ones may
    // collide, so rows with a visible change make no demand on the hash.
    if (c.equal) {
      EXPECT_EQ(hash(base), hash(other)) << c.what;
    }
  }
  // The hash mixes the credentials and the id.
  S3BucketCfg other = base;
  other.secret = "another-secret";
  EXPECT_NE(hash(base), hash(other));
  // Starts again from the base, so the id is the sole difference and the secret can't account for
  // a changed hash.
  other = base;
  other.bucket_id = 14;
  EXPECT_NE(hash(base), hash(other));
}

// The sent state is down and the target's is manually down, yet the result is up, so the decoded
// state comes from neither the bytes nor the earlier value.
TEST(S3BucketCfgTest, DecodedRecordIsUpAndCopiesTheWireFields) {
  S3BucketCfg sent = Filled();
  msgcheck::Bytes bytes = EncodeRecord(sent);

  // Decoding into a record that held another state.
  S3BucketCfg target;
  target.state = static_cast<uint8_t>(S3BucketState::kManuallyDown);
  Decoder dec(bytes.data(), bytes.size());
  // The same Encode that describes the record for writing reads it when given a Decoder, filling
  // the target in place.
  S3BucketCfg::Encode(&target, dec);
  ASSERT_TRUE(dec.Ok());
  EXPECT_EQ(target.state, static_cast<uint8_t>(S3BucketState::kUp));
  // Equality skips type, link_num and tiering_num, so those three are compared one by one below.
  EXPECT_TRUE(target == sent);
  EXPECT_EQ(target.type, sent.type);
  EXPECT_EQ(target.link_num, sent.link_num);
  EXPECT_EQ(target.tiering_num, sent.tiering_num);

  // And inside a message, where the element starts from a new record.
  GetS3InfoRespMsg msg;
  msg.bucket_ids = {12};
  msg.bucket_cfgs = {sent};
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  GetS3InfoRespMsg got;
  ASSERT_TRUE(got.DecodePayload(payload.data(), payload.size()));
  ASSERT_EQ(got.bucket_cfgs.size(), 1u);
  EXPECT_EQ(got.bucket_cfgs.front().state, static_cast<uint8_t>(S3BucketState::kUp));
  EXPECT_TRUE(got.bucket_cfgs.front() == sent);
}

// Needs a new record: its strings are empty and take 5 bytes each, which fixes the flag at offset
// 41. Text in any of them would move it.
TEST(S3BucketCfgTest, AnyNonZeroTuningByteReadsValid) {
  S3BucketCfg sent;
  msgcheck::Bytes bytes = EncodeRecord(sent);
  // ver, bucket_id, four empty strings... the flag sits right after `type`:
  // 4 + 4 + 5 + 5 + 1 + 1 + 5 + 5 + 5 + 5 + 1 bytes.
  const size_t flag = 4 + 4 + 5 + 5 + 1 + 1 + 5 + 5 + 5 + 5 + 1;
  // Guards the offset: is_valid starts false, so the byte must be 0 before it is overwritten.
  ASSERT_EQ(bytes[flag], 0);
  bytes[flag] = 7;
  S3BucketCfg got;
  Decoder dec(bytes.data(), bytes.size());
  S3BucketCfg::Encode(&got, dec);
  ASSERT_TRUE(dec.Ok());
  EXPECT_TRUE(got.is_valid);
  // Encoding again writes 1, not the 7 that was read, so the byte is reduced to a plain bool on
  // the way in.
  EXPECT_EQ(EncodeRecord(got)[flag], 1);
}

}  // namespace
