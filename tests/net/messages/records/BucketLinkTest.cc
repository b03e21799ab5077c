// The bucket-link record beyond its field list: copies and versions, the
// one-byte switches, the in-memory fields, the log form, the partial update
// and the working agent.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/records/RecordCarrier.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

namespace {

using s3link::BucketLink;
using s3link::BucketLinkOp;

// The record's own version decides which fields are written: a record at version 4 gives shorter
// bytes than the same record at version 6.
msgcheck::Bytes LinkBytes(const BucketLink& link) { return msgcheck::Payload(RecordCarrierMsg<BucketLink>(link)); }

// Decodes `bytes` as one record.
BucketLink DecodedLink(const msgcheck::Bytes& bytes) {
  RecordCarrierMsg<BucketLink> msg;
  msgcheck::Block block;
  bool decoded = false;
  EXPECT_TRUE(msgcheck::DecodeInto(msg, msg.Header(), bytes, decoded, block));
  EXPECT_TRUE(decoded);
  BucketLink link = msg.record;
  // Copy construction sets the version to the current one, so the version that was read has to be
  // put back. Without this line a record decoded at version 4 would be returned as version 6.
  link.version = msg.record.version;
  return link;
}

// A record at `version` as the server would send it.
BucketLink LinkAt(uint32_t version) {
  BucketLink link;
  link.version = version;
  link.link_id = 3;
  link.root_dir = "/r";
  // This switch, etag_scope and subject_to_s3 are set to non-default values because version 4 does
  // not carry them: if they come back cleared, they were not on the wire.
  link.import_cfg.flag = true;
  link.export_cfg.etag_scope = 1;
  link.subject_to_s3 = true;
  return link;
}

// Pins the size of the current format. A field added to or dropped from the wire form changes the
// 215, which InMemoryFieldsDoNotTravel relies on as well.
TEST(BucketLinkRecordTest, DefaultRecordIs215Bytes) {
  const msgcheck::Bytes bytes = LinkBytes(BucketLink());
  ASSERT_EQ(bytes.size(), 215u);
  // The record opens with its version, 6, as a little-endian 32-bit number; the nine bytes after
  // it come from default values and are zero.
  EXPECT_EQ(msgcheck::Hex({bytes.begin(), bytes.begin() + 13}), msgcheck::Hex(HexBytes("06000000 00000000 00000000 00")));
}

TEST(BucketLinkRecordTest, CopyConstructionWritesTheCurrentVersion) {
  // Decoded at version 4: no import_all, etag_scope or subject_to_s3.
  const BucketLink v4 = DecodedLink(LinkBytes(LinkAt(4)));
  ASSERT_EQ(v4.version, 4u);
  EXPECT_FALSE(v4.import_cfg.flag);
  EXPECT_FALSE(v4.subject_to_s3);
  // Measured on the version 4 record, before the copy, as the base for the size comparison below.
  const size_t v4_size = LinkBytes(v4).size();
  // The copy takes the field values of v4 but not its version, so the fields set next are written
  // even though v4 itself could not carry them.
  BucketLink copy(v4);
  copy.import_cfg.flag = true;
  copy.export_cfg.etag_scope = 1;
  copy.subject_to_s3 = true;
  EXPECT_EQ(copy.version, 6u);
  // Version 6 adds one byte each for import_all, etag_scope and subject_to_s3, hence three more
  // than the version 4 form.
  EXPECT_EQ(LinkBytes(copy).size(), v4_size + 3);
  const BucketLink back = DecodedLink(LinkBytes(copy));
  EXPECT_EQ(back.version, 6u);
  EXPECT_TRUE(back.import_cfg.flag);
  EXPECT_EQ(back.export_cfg.etag_scope, 1);
  EXPECT_TRUE(back.subject_to_s3);
  EXPECT_EQ(back.root_dir, "/r");
}

// Assignment differs from copy construction: the target stays at the version it already had,
// whichever of the two is newer, and takes the other values.
TEST(BucketLinkRecordTest, AssignmentKeepsTheTargetsVersion) {
  struct Case {
    uint32_t target;
    uint32_t source;
  };
  // The pairs are target and source: a source newer than its target, one older, and one equal. In
  // the first, a target at 4 assigned from a source at 6 must stay at 4.
  for (const Case& c : {Case{4, 6}, Case{6, 1}, Case{2, 2}}) {
    BucketLink target;
    target.version = c.target;
    BucketLink source = LinkAt(6);
    source.version = c.source;
    // A non-default value, so the check on state below shows that the assignment really copied
    // fields and did not merely leave the target alone.
    source.state = 5;
    target = source;
    EXPECT_EQ(target.version, c.target) << c.source;
    EXPECT_EQ(target.link_id, 3u);
    EXPECT_EQ(target.state, 5);
  }
}

// The export error is the exception in both kinds of copy: assignment leaves the target's own
// value in place, and construction starts from LormErr_OK.
TEST(BucketLinkRecordTest, CopiesCarryTheInMemoryFieldsButTheExportError) {
  BucketLink source;
  source.import_cfg.threads = 8;
  source.import_cfg.strip_count = 4;
  source.export_cfg.threads = 9;
  source.export_cfg.strip_count = 5;
  source.subscribe_cfg.confirm_bucket = "b";
  source.subscribe_cfg.confirm_object = "o";
  source.import_err = LormErr_QuotaExceeded;
  source.export_err = LormErr_InternalError;
  BucketLink assigned;
  // Set before the assignment and different from both the source's error and the default, so the
  // three possible outcomes (kept, copied, reset) can be told apart.
  assigned.export_err = LormErr_TryAgain;
  assigned = source;
  const BucketLink constructed(source);
  // The cast gives both list elements the type const BucketLink*; without it the braced list would
  // mix two pointer types and its element type could not be deduced.
  for (const BucketLink* copy : {static_cast<const BucketLink*>(&assigned), &constructed}) {
    const BucketLink& link = *copy;
    EXPECT_EQ(link.import_cfg.threads, 8u);
    EXPECT_EQ(link.import_cfg.strip_count, 4u);
    EXPECT_EQ(link.export_cfg.threads, 9u);
    EXPECT_EQ(link.export_cfg.strip_count, 5u);
    EXPECT_EQ(link.subscribe_cfg.confirm_bucket, "b");
    EXPECT_EQ(link.subscribe_cfg.confirm_object, "o");
    EXPECT_EQ(link.import_err, LormErr_QuotaExceeded);
  }
  EXPECT_EQ(assigned.export_err, LormErr_TryAgain);
  EXPECT_EQ(BucketLink(source).export_err, LormErr_OK);
}

// These fields are part of a copy but not of the wire form, so setting them must not change the
// size, and a decoded record must show their defaults.
TEST(BucketLinkRecordTest, InMemoryFieldsDoNotTravel) {
  BucketLink link;
  link.import_cfg.threads = 8;
  link.import_cfg.strip_count = 4;
  link.export_cfg.threads = 8;
  link.export_cfg.strip_count = 4;
  link.subscribe_cfg.confirm_bucket = "b";
  link.subscribe_cfg.confirm_object = "o";
  link.import_err = LormErr_InternalError;
  link.export_err = LormErr_InternalError;
  // The same 215 bytes as a default record, although eight fields were changed.
  EXPECT_EQ(LinkBytes(link).size(), 215u);
  const BucketLink back = DecodedLink(LinkBytes(link));
  EXPECT_EQ(back.import_cfg.threads, 0u);
  // 16 is the default strip count of a fresh record, not something read from the bytes; the sender
  // had 4.
  EXPECT_EQ(back.import_cfg.strip_count, 16u);
  EXPECT_EQ(back.export_cfg.threads, 0u);
  EXPECT_EQ(back.export_cfg.strip_count, 16u);
  EXPECT_EQ(back.subscribe_cfg.confirm_bucket, "");
  EXPECT_EQ(back.subscribe_cfg.confirm_object, "");
  EXPECT_EQ(back.import_err, LormErr_OK);
}

// For each switch, finds its byte by comparing encodings, plants a 2 there and decodes. The switch
// must read as true, and encoding the result must give 1 again.
TEST(BucketLinkRecordTest, SwitchesReadAnyNonZeroByteAndWriteOne) {
  // The lambdas in the table capture nothing, so they convert to these plain function pointers.
  struct Case {
    const char* name;
    void (*set)(BucketLink&);
    bool (*get)(const BucketLink&);
  };
  const Case cases[] = {
      {"owned_by_agent", [](BucketLink& l) { l.flag = true; }, [](const BucketLink& l) { return l.flag; }},
      {"import_all", [](BucketLink& l) { l.import_cfg.flag = true; },
       [](const BucketLink& l) { return l.import_cfg.flag; }},
      {"will_purge", [](BucketLink& l) { l.purge = true; }, [](const BucketLink& l) { return l.purge; }},
      {"subject_to_s3", [](BucketLink& l) { l.subject_to_s3 = true; },
       [](const BucketLink& l) { return l.subject_to_s3; }},
  };
  // All switches off: the base against which the bytes of each set switch are compared.
  const msgcheck::Bytes clear = LinkBytes(BucketLink());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BucketLink set;
    c.set(set);
    const msgcheck::Bytes one = LinkBytes(set);
    // Checked first because the loop below indexes both buffers with the same i.
    ASSERT_EQ(one.size(), clear.size());
    // The switch's own byte: the only one that differs.
    std::vector<size_t> at;
    for (size_t i = 0; i < one.size(); ++i)
      if (one[i] != clear[i]) at.push_back(i);
    // Must stop the test on failure, since at[0] is used right after it.
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(one[at[0]], 1);
    msgcheck::Bytes two = one;
    // Any value other than 0 and 1 would do: it tells a switch that keeps the raw byte from one
    // that reduces it to a bool.
    two[at[0]] = 2;
    const BucketLink back = DecodedLink(two);
    EXPECT_TRUE(c.get(back));
    // The planted 2 comes out as 1, and nothing else changes. Comparing whole records this way
    // also needs the decoded version to survive, which DecodedLink takes care of.
    EXPECT_EQ(msgcheck::Hex(LinkBytes(back)), msgcheck::Hex(one));
  }
  // The other one-byte fields are kept as read.
  BucketLink odd;
  // 7 is not a load type with a name, yet it is neither refused nor corrected on decoding; only
  // the log form turns it into Invalid.
  odd.import_cfg.load_type = 7;
  const BucketLink back = DecodedLink(LinkBytes(odd));
  EXPECT_EQ(back.import_cfg.load_type, 7);
  EXPECT_NE(back.ToStr().find("preload=Invalid)"), std::string::npos) << back.ToStr();
}

// States 3 and 4 share the name Imported, so the text alone does not identify the stored number.
// Values above 10 print as Unexpected, while 0 prints as Invalid.
TEST(BucketLinkRecordTest, StateNames) {
  const std::vector<std::pair<unsigned, const char*>> names = {
      {0, "Invalid"},  {1, "New"},      {2, "Importing"}, {3, "Imported"},     {4, "Imported"},
      {5, "Exporting"}, {6, "Exported"}, {7, "Deleting"}, {8, "Deleted"},      {9, "ImportFailed"},
      {10, "ExportFailed"}, {11, "Unexpected"}, {200, "Unexpected"}};
  for (const auto& [state, name] : names) {
    EXPECT_STREQ(s3link::BucketLinkState::StateToStr(static_cast<unsigned char>(state)), name) << state;
    BucketLink link;
    link.state = static_cast<uint8_t>(state);
    // The space on each side fixes both ends of the name, so a longer name that merely starts the
    // same would not match.
    EXPECT_NE(link.ToStr().find(std::string(" state=") + name + " "), std::string::npos) << link.ToStr();
  }
}

// Pins the whole line for a fresh record, including the defaults that are not zero: version 6 and
// 16 strips on both the import and the export side.
TEST(BucketLinkRecordTest, LogFormOfADefaultRecord) {
  EXPECT_EQ(BucketLink().ToStr(),
            "(ver=6 id=0 dir= state=Invalid agent=0 icfg=(bid=0 threads=0 strips=16 scope=All preload=Meta) "
            "ecfg=(bid=0 scope=DirtyOnly name=Same etag_scope=DontCheckETag threads=0 strips=16) "
            "iprog=(0_0/0 marker=) eprog=0/0 clean=(cold_time=0 timer=) subject_to_s3=false)");
}

TEST(BucketLinkRecordTest, LogFormNamesScopesAndRules) {
  // A change to a default record and the piece of the log line it must produce.
  struct Case {
    void (*set)(BucketLink&);
    const char* text;
  };
  // Most texts run on into the next label, which fixes where the value ends and which side it
  // belongs to: import scopes are followed by preload, export scopes by name. The same number
  // means different things on the two sides, for instance 2 is Pattern for import and All for
  // export. Import counters 9, 4, 2 print as 4_2/9, with the first one last, and export counters
  // 7, 5 print as 5/7.
  const Case cases[] = {
      {[](BucketLink& l) { l.import_cfg.scope = 2, l.import_cfg.pattern = "*.j"; }, "scope=Pattern=*.j preload"},
      {[](BucketLink& l) { l.import_cfg.scope = 3, l.import_cfg.prefix = "in/"; }, "scope=Prefix=in/ preload"},
      {[](BucketLink& l) { l.import_cfg.scope = 4; }, "scope=None preload"},
      {[](BucketLink& l) { l.import_cfg.scope = 9; }, "scope=Invalid preload"},
      {[](BucketLink& l) { l.import_cfg.load_type = 2; }, "preload=Meta+Data)"},
      {[](BucketLink& l) { l.import_cfg.load_type = 3; }, "preload=DataAsync)"},
      {[](BucketLink& l) { l.export_cfg.scope = 1; }, "scope=None name"},
      {[](BucketLink& l) { l.export_cfg.scope = 2; }, "scope=All name"},
      {[](BucketLink& l) { l.export_cfg.scope = 4, l.export_cfg.pattern = "p"; }, "scope=Pattern=p name"},
      {[](BucketLink& l) { l.export_cfg.scope = 5, l.export_cfg.prefix = "x/"; }, "scope=Prefix=x/ name"},
      {[](BucketLink& l) { l.export_cfg.scope = 6, l.export_cfg.pattern = "p"; }, "scope=DirtyWithPattern=p name"},
      {[](BucketLink& l) { l.export_cfg.scope = 7, l.export_cfg.prefix = "x/"; }, "scope=DirtyWithPrefix=x/ name"},
      {[](BucketLink& l) { l.export_cfg.scope = 0; }, "scope=Invalid name"},
      {[](BucketLink& l) { l.export_cfg.name_rule = 2, l.export_cfg.suffix = ".bak"; }, "name=Suffix=.bak etag"},
      {[](BucketLink& l) { l.export_cfg.name_rule = 3; }, "name=Invalid etag"},
      {[](BucketLink& l) { l.export_cfg.etag_scope = 1; }, "etag_scope=CheckETag threads"},
      {[](BucketLink& l) { l.export_cfg.etag_scope = 2; }, "etag_scope=Invalid threads"},
      {[](BucketLink& l) {
         l.import_progress_1 = 9, l.import_progress_2 = 4, l.import_progress_3 = 2, l.import_marker = "k";
         l.export_progress_1 = 7, l.export_progress_2 = 5;
       },
       "iprog=(4_2/9 marker=k) eprog=5/7 "},
      {[](BucketLink& l) { l.cold_time = -5, l.cleanup_timer = "01:00", l.subject_to_s3 = true; },
       "clean=(cold_time=-5 timer=01:00) subject_to_s3=true)"},
  };
  for (const Case& c : cases) {
    BucketLink link;
    // Applied to a new record in every round, so one case's settings cannot show up in another's
    // text.
    c.set(link);
    EXPECT_NE(link.ToStr().find(c.text), std::string::npos) << c.text << "\n" << link.ToStr();
  }
}

// Setting agent 0 is logged as unexpected but is still carried out; UnsetWorkingAgent is the other
// way to get back to 0.
TEST(BucketLinkRecordTest, WorkingAgent) {
  LogCapture capture(Log_DBG);
  BucketLink link;
  link.SetWorkingAgent(12);
  EXPECT_EQ(link.working_agent, 12u);
  EXPECT_TRUE(capture.Find("INFO", "Unexpected condition").empty());
  link.SetWorkingAgent(0);
  EXPECT_EQ(link.working_agent, 0u);
  // Exactly one line, from the call with 0; the call with 12 logged none.
  EXPECT_EQ(capture.Find("INFO", "Unexpected condition").size(), 1u);
  link.SetWorkingAgent(7);
  link.UnsetWorkingAgent();
  EXPECT_EQ(link.working_agent, 0u);
}

// A record whose every part differs from the defaults.
BucketLink Changed() {
  // Values compared through Parts have to differ from a fresh record's, or a part that was taken
  // would look the same as one that was left alone.
  BucketLink o;
  o.link_id = 99;
  o.root_dir = "/other";
  o.state = 6;
  o.flag = true;
  o.working_agent = 5;
  o.import_cfg.bucket_id = 7;
  o.import_cfg.threads = 3;
  o.import_cfg.flag = true;
  o.export_cfg.bucket_id = 8;
  o.export_cfg.strip_count = 2;
  o.export_cfg.etag_scope = 1;
  o.subscribe_cfg.prefix = "sp";
  o.subscribe_cfg.subscribe_state = 2;
  o.subscribe_cfg.confirm_object = "obj";
  o.purge = true;
  o.purge_timing = 3;
  o.import_progress_1 = 10;
  o.import_progress_2 = 11;
  o.import_progress_3 = 12;
  o.import_marker = "mk";
  o.import_filter_time = 1234;
  o.export_progress_1 = 20;
  o.export_progress_2 = 21;
  o.subscribe_progress_1 = 30;
  o.subscribe_progress_2 = 31;
  o.history.state = 3;
  o.history.end_time = "2026-01-01 00:00:00";
  o.history.total = 40;
  o.cold_time = 600;
  o.cleanup_timer = "02:00";
  o.subject_to_s3 = true;
  return o;
}

// The log form of the parts Update may touch, one text per part.
std::vector<std::string> Parts(const BucketLink& l) {
  // The order must match the Part enum in UpdateTakesThePartOfTheRequest, which uses its values as
  // indexes here. A field that Update moves together with others belongs in the same text, as flag
  // does with state.
  return {
      std::to_string(l.link_id) + l.root_dir + std::to_string(l.working_agent),
      std::to_string(l.state) + std::to_string(l.flag),
      std::to_string(l.import_progress_1) + "/" + std::to_string(l.import_progress_2) + "/" +
          std::to_string(l.import_progress_3) + "/" + l.import_marker,
      std::to_string(l.export_progress_1) + "/" + std::to_string(l.export_progress_2),
      std::to_string(l.history.state) + l.history.end_time + std::to_string(l.history.total),
      std::to_string(l.import_cfg.bucket_id) + std::to_string(l.import_cfg.threads) +
          std::to_string(l.import_cfg.flag) + std::to_string(l.export_cfg.bucket_id) +
          std::to_string(l.export_cfg.strip_count) + std::to_string(l.export_cfg.etag_scope) +
          std::to_string(l.purge) + std::to_string(l.purge_timing) + std::to_string(l.cold_time) +
          l.cleanup_timer + std::to_string(l.subject_to_s3),
      l.subscribe_cfg.prefix + std::to_string(l.subscribe_cfg.subscribe_state) + l.subscribe_cfg.confirm_object,
      std::to_string(l.subscribe_progress_1) + "/" + std::to_string(l.subscribe_progress_2),
      std::to_string(l.import_filter_time),
  };
}

// Runs Update from a fully changed record into a fresh one and compares every part, so a part
// copied by mistake fails just like one that was forgotten.
TEST(BucketLinkRecordTest, UpdateTakesThePartOfTheRequest) {
  // Indexes into the result of Parts. kId, kSubCounts and kFilter are in no case's list, so they
  // must stay untouched throughout.
  enum Part { kId, kState, kImportProgress, kExportProgress, kHistory, kConfig, kSubscribe, kSubCounts, kFilter };
  struct Case {
    BucketLinkOp op;
    std::vector<int> taken;
  };
  // Both progress updates bring the history along, while a history update brings only itself. The
  // filter time stays put even then, because the receiving link is in state 0 and not imported.
  // The last two requests take nothing.
  const Case cases[] = {
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, {kState}},
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kImportProgress}, {kImportProgress, kHistory}},
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kExportProgress}, {kExportProgress, kHistory}},
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, {kConfig}},
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, {kHistory}},
      {{BucketLinkOp::kSubscribeLink, 0}, {kSubscribe}},
      {{BucketLinkOp::kUnSubscribeLink, 0}, {kSubscribe}},
      {{BucketLinkOp::kUpdateLink, BucketLinkOp::kHeartbeat}, {}},
      {{BucketLinkOp::kStatLink, 0}, {}},
  };
  LogCapture capture(Log_DBG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.Code());
    capture.Clear();
    BucketLink link;
    BucketLink other = Changed();
    BucketLinkOp op = c.op;
    // Taken before the call, since Update changes link in place and parts that are not taken are
    // compared with this copy.
    const std::vector<std::string> before = Parts(link);
    link.Update(other, op);
    const std::vector<std::string> after = Parts(link);
    const std::vector<std::string> theirs = Parts(other);
    for (size_t part = 0; part < before.size(); ++part) {
      const bool taken = std::find(c.taken.begin(), c.taken.end(), static_cast<int>(part)) != c.taken.end();
      EXPECT_EQ(after[part], taken ? theirs[part] : before[part]) << "part " << part;
    }
    // A request that updates nothing must warn exactly once, and one that updates something must
    // not warn.
    EXPECT_EQ(capture.Find("WARN", "Ignore invalid update=").size(), c.taken.empty() ? 1u : 0u);
  }
}

TEST(BucketLinkRecordTest, UpdateEdges) {
  // An empty marker keeps the record's own; the counters are taken.
  BucketLink link;
  link.import_marker = "kept";
  BucketLink other;
  // Shows that the update was carried out at all; other's marker stays empty, so only the counters
  // can change.
  other.import_progress_2 = 5;
  BucketLinkOp progress{BucketLinkOp::kUpdateLink, BucketLinkOp::kImportProgress};
  link.Update(other, progress);
  EXPECT_EQ(link.import_marker, "kept");
  EXPECT_EQ(link.import_progress_2, 5u);

  // Subscribe counts are added, not copied.
  BucketLinkOp counts{BucketLinkOp::kUpdateLink, BucketLinkOp::kSubscribeProgress};
  other.subscribe_progress_1 = 3;
  other.subscribe_progress_2 = 4;
  link.Update(other, counts);
  // The second call is the point: 3 and 4 added twice give 6 and 8, where copying would leave 3
  // and 4. Sending the same counts again therefore counts them again.
  link.Update(other, counts);
  EXPECT_EQ(link.subscribe_progress_1, 6u);
  EXPECT_EQ(link.subscribe_progress_2, 8u);

  // The history moves the filter time only of an imported link whose run
  // created every file.
  struct Case {
    uint8_t state;
    uint64_t meta_failed;
    uint64_t filter_time;
  };
  BucketLinkOp history{BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory};
  // Held states 3 and 4 with no failed files take 77. One failed file in state 3 blocks it, and so
  // do states 2 and 6 even without failures; the time then stays at 0.
  for (const Case& c : {Case{3, 0, 77}, Case{4, 0, 77}, Case{3, 1, 0}, Case{2, 0, 0}, Case{6, 0, 0}}) {
    BucketLink held;
    // The state that counts is that of the record being updated; run keeps its default state.
    held.state = c.state;
    BucketLink run;
    run.import_filter_time = 77;
    run.history.meta_failed = c.meta_failed;
    held.Update(run, history);
    EXPECT_EQ(held.import_filter_time, c.filter_time) << int{c.state} << " " << c.meta_failed;
  }
}

}  // namespace
