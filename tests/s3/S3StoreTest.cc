// The S3 configuration store: what a sync replaces, keeps or clears for
// each shape of the downloaded lists, the bucket states the tierings set,
// the exec-now flags across syncs, and the reads.
#include "s3/S3Store.h"

#include <list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"

namespace s3_store_test {
namespace {

// Every bucket carries the same recognisable secret and token, so a test can search all captured
// log lines for two fixed strings.
S3BucketCfg Bucket(uint32_t id, const std::string& name) {
  S3BucketCfg cfg;
  cfg.bucket_id = id;
  cfg.bucket_name = name;
  cfg.host = "h";
  cfg.secret = "bucket-secret";
  cfg.token = "bucket-token";
  return cfg;
}

// By default a tiering has bucket 0 and backup 0, meaning no backup, and state up. Tests of the
// bucket states must pass a backup explicitly, since a tiering without one doesn't set its
// bucket's state in a sync.
S3TieringCfg Tiering(uint32_t id, const std::string& path, uint32_t default_bucket = 0, uint32_t backup_bucket = 0,
                     uint8_t bucket_state = S3BucketInfo::kUp) {
  S3TieringCfg cfg;
  cfg.tid = id;
  cfg.path = path;
  cfg.buckets.bucket_id = default_bucket;
  cfg.buckets.backup_bucket_id = backup_bucket;
  cfg.buckets.bucket_state = bucket_state;
  return cfg;
}

// The text is what tells two links with the same id apart when the contents are compared.
S3LinkCfg Link(uint32_t id, const std::string& text) {
  S3LinkCfg cfg;
  cfg.link_id = id;
  cfg.text = text;
  return cfg;
}

// The store's contents, by id: bucket names, tiering paths, link texts.
struct Contents {
  std::map<uint32_t, std::string> buckets;
  std::map<uint32_t, std::string> tierings;
  std::map<uint32_t, std::string> links;
  // Compares all three maps, so something kept that should have gone fails just like something
  // missing.
  bool operator==(const Contents&) const = default;
};

// Lets gtest print both contents in readable form when a row of the sync table fails.
std::ostream& operator<<(std::ostream& out, const Contents& c) {
  auto dump = [&out](const char* what, const std::map<uint32_t, std::string>& m) {
    out << what << "{";
    for (const auto& [id, text] : m) out << id << ":" << text << " ";
    out << "} ";
  };
  dump("buckets", c.buckets);
  dump("tierings", c.tierings);
  dump("links", c.links);
  return out;
}

// Buckets are read as a whole, but tierings and links only for the ids asked. A caller must
// therefore pass the old ids as well as the new ones, or a leftover record would go unseen.
Contents Read(const S3Store& store, const std::vector<uint32_t>& tiering_ids, const std::vector<uint32_t>& link_ids) {
  Contents c;
  std::list<uint32_t> ids;
  std::list<S3BucketCfg> cfgs;
  store.GetS3BucketCfgAsList(ids, cfgs);
  auto cfg = cfgs.begin();
  // The two lists run in parallel, so one iterator steps through the configurations while the loop
  // walks the ids.
  for (uint32_t id : ids) c.buckets[id] = (cfg++)->bucket_name;
  for (uint32_t id : tiering_ids) {
    S3TieringCfg tiering;
    // An absent id adds no entry, so a cleared set compares equal to an empty map.
    if (store.GetS3TieringCfg(id, tiering)) c.tierings[id] = tiering.path;
  }
  for (uint32_t id : link_ids) {
    S3LinkCfg link;
    if (store.GetS3LinkCfg(id, link)) c.links[id] = link.text;
  }
  return c;
}

// Stored before each sync: bucket 1 "old", tiering 10 "/old", link 100 "old".
void FillOld(S3Store& store) {
  store.SyncS3InfoFromList({1}, {Bucket(1, "old")}, {10}, {Tiering(10, "/old")}, {Link(100, "old")});
}

// Each row syncs one shape of lists over the same old contents. The id lists must be as long as
// their record lists; links come without an id list and are replaced in each row, whatever happens
// to the rest.
TEST(S3StoreTest, SyncReplacesKeepsOrClearsByTheShapeOfTheLists) {
  struct Case {
    const char* what;
    std::list<uint32_t> bucket_ids;
    std::list<S3BucketCfg> buckets;
    std::list<uint32_t> tiering_ids;
    std::list<S3TieringCfg> tierings;
    std::list<S3LinkCfg> links;
    Contents want;
  };
  // The two length checks differ in reach. Three bucket ids with two records hold back the buckets
  // alone, while two tiering ids with one record hold back the tierings and also the buckets,
  // although the bucket lists match. Empty lists have equal length and so count as a valid answer
  // that clears.
  const Case cases[] = {
      {"everything replaced",
       {2},
       {Bucket(2, "new")},
       {11},
       {Tiering(11, "/new")},
       {Link(101, "new")},
       {{{2, "new"}}, {{11, "/new"}}, {{101, "new"}}}},
      {"empty bucket lists clear the buckets",
       {},
       {},
       {11},
       {Tiering(11, "/new")},
       {Link(101, "new")},
       {{}, {{11, "/new"}}, {{101, "new"}}}},
      {"bucket lists of unequal length keep the buckets",
       {2, 3, 4},
       {Bucket(2, "b"), Bucket(3, "c")},
       {11},
       {Tiering(11, "/new")},
       {Link(101, "new")},
       {{{1, "old"}}, {{11, "/new"}}, {{101, "new"}}}},
      {"tiering lists of unequal length keep buckets and tierings",
       {2},
       {Bucket(2, "new")},
       {11, 12},
       {Tiering(11, "/new")},
       {Link(101, "new")},
       {{{1, "old"}}, {{10, "/old"}}, {{101, "new"}}}},
      {"empty tiering lists clear the tierings, buckets still replaced",
       {2},
       {Bucket(2, "new")},
       {},
       {},
       {Link(101, "new")},
       {{{2, "new"}}, {}, {{101, "new"}}}},
      {"an empty link list empties the links",
       {1},
       {Bucket(1, "old")},
       {10},
       {Tiering(10, "/old")},
       {},
       {{{1, "old"}}, {{10, "/old"}}, {}}},
      {"a repeated bucket or tiering id takes the later, a repeated link id keeps the first",
       {2, 2},
       {Bucket(2, "first"), Bucket(2, "later")},
       {11, 11},
       {Tiering(11, "/first"), Tiering(11, "/later")},
       {Link(101, "first"), Link(101, "later")},
       {{{2, "later"}}, {{11, "/later"}}, {{101, "first"}}}},
  };
  for (const Case& c : cases) {
    // A fresh store for each row, so what one sync keeps or clears can't carry over to the next.
    S3Store store;
    FillOld(store);
    store.SyncS3InfoFromList(c.bucket_ids, c.buckets, c.tiering_ids, c.tierings, c.links);
    // Asks for old ids 10 and 100 along with the new ones, so records that should have been
    // replaced would show up.
    EXPECT_EQ(Read(store, {10, 11, 12}, {100, 101}), c.want) << c.what;
  }
}

// Tiering 1 has a backup, so its down state reaches bucket 5, although backup 7 is not among the
// stored buckets. Tiering 2 has none. Tiering 3 names a default bucket 9 that isn't stored, and
// the sync simply passes over it.
TEST(S3StoreTest, TieringsWithABackupSetTheirDefaultBucketsState) {
  S3Store store;
  store.SyncS3InfoFromList({5, 6, 8}, {Bucket(5, "five"), Bucket(6, "six"), Bucket(8, "eight")}, {1, 2, 3},
                           {Tiering(1, "/a", 5, 7, S3BucketInfo::kDown),
                            Tiering(2, "/b", 6, 0, S3BucketInfo::kManuallyDown),
                            Tiering(3, "/c", 9, 8, S3BucketInfo::kDown)},
                           {});
  EXPECT_EQ(store.GetS3BucketCfg(5).state, S3BucketInfo::kDown);
  // No backup bucket: the state stays.
  EXPECT_EQ(store.GetS3BucketCfg(6).state, S3BucketInfo::kUp);
  // Only the default bucket takes the state.
  EXPECT_EQ(store.GetS3BucketCfg(8).state, S3BucketInfo::kUp);
}

TEST(S3StoreTest, ExecNowFlagsAcrossSyncs) {
  S3Store store;
  store.SyncS3InfoFromList({}, {}, {9, 10}, {Tiering(9, "/a"), Tiering(10, "/b")}, {Link(4, "l")});
  // Raising or reading a flag needs a stored record: unknown ids return false.
  EXPECT_FALSE(store.SetExecNowByTieringID(11, 0));
  EXPECT_FALSE(store.SetExecNowByS3LinkID(5));
  EXPECT_FALSE(store.GetAndResetExecNowByTieringID(11));

  // Tiering 9 and link 4 are raised here and read only after the next sync, which shows which of
  // the two flags survives it.
  ASSERT_TRUE(store.SetExecNowByTieringID(9, 77));
  ASSERT_TRUE(store.SetExecNowByTieringID(10, 0));
  ASSERT_TRUE(store.SetExecNowByS3LinkID(4));
  // Copies never carry a raised flag.
  S3TieringCfg tiering;
  // The raised flag stays in the store and the copy has it clear, so a copy's store_mark can't be
  // used to see whether work is pending.
  ASSERT_TRUE(store.GetS3TieringCfg(9, tiering));
  EXPECT_FALSE(tiering.store_mark);
  S3LinkCfg link;
  ASSERT_TRUE(store.GetS3LinkCfg(4, link));
  EXPECT_FALSE(link.store_mark);

  // A downloaded record with the mark set does not raise the flag either.
  S3TieringCfg marked = Tiering(9, "/a");
  marked.store_mark = true;
  S3TieringCfg marked_new = Tiering(12, "/c");
  marked_new.store_mark = true;
  // Tiering 9 and link 4 are in both syncs, but only the tiering keeps its flag; a link's flag is
  // lost whenever links are replaced. Tiering 12 is new and arrives marked, and its flag still
  // starts clear.
  store.SyncS3InfoFromList({}, {}, {9, 12}, {marked, marked_new}, {Link(4, "l")});
  EXPECT_TRUE(store.GetAndResetExecNowByTieringID(9));
  // The first read cleared the flag, so one request is handed out once.
  EXPECT_FALSE(store.GetAndResetExecNowByTieringID(9));
  EXPECT_FALSE(store.GetAndResetExecNowByTieringID(12));
  EXPECT_FALSE(store.GetAndResetExecNowByS3LinkId(4));

  // A tiering that leaves and comes back has lost its flag.
  ASSERT_TRUE(store.SetExecNowByTieringID(9, 0));
  // Tiering 9 is missing from this sync, which drops its record and flag together. The following
  // sync creates it anew with a clear flag.
  store.SyncS3InfoFromList({}, {}, {12}, {Tiering(12, "/c")}, {});
  store.SyncS3InfoFromList({}, {}, {9}, {Tiering(9, "/a")}, {});
  EXPECT_FALSE(store.GetAndResetExecNowByTieringID(9));
}

// The log capture is made before the sync, because the checks at the end look at what the sync
// itself logged.
TEST(S3StoreTest, BucketReads) {
  LogCapture log;
  S3Store store;
  store.SyncS3InfoFromList({0, 3, 2}, {Bucket(0, "zero"), Bucket(3, "three"), Bucket(2, "two")}, {}, {}, {});

  // An unknown id gives a new record and a warning, not an error the caller can test. Code that
  // must know whether a bucket exists has to ask checkS3BucketCfg.
  S3BucketCfg absent = store.GetS3BucketCfg(7);
  EXPECT_TRUE(absent == S3BucketCfg());
  // Equality ignores the state, so it is checked on its own.
  EXPECT_EQ(absent.state, S3BucketInfo::kUp);
  EXPECT_EQ(log.Find("WARN", "Absent bucket cfg for id=7").size(), 1u);
  EXPECT_EQ(store.GetS3BucketCfg(3).bucket_name, "three");

  // Id 0 is refused although a record with that id was stored and appears in the listing below.
  EXPECT_FALSE(store.checkS3BucketCfg(0));
  EXPECT_TRUE(store.checkS3BucketCfg(2));
  EXPECT_FALSE(store.checkS3BucketCfg(7));

  std::list<S3BucketCfg> listed = {Bucket(99, "caller's")};
  // Appends to the caller's list without clearing it. The buckets follow in order of id, 0, 2, 3,
  // though they were sent as 0, 3, 2.
  EXPECT_TRUE(store.ListS3BucketCfg(listed));
  std::vector<std::string> names;
  for (const S3BucketCfg& cfg : listed) names.push_back(cfg.bucket_name);
  EXPECT_EQ(names, (std::vector<std::string>{"caller's", "zero", "two", "three"}));

  // Every configuration was logged, never with its credentials.
  EXPECT_FALSE(log.Find("DBG", "bcfg=(host=h bucket=3.three").empty());
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("bucket-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("bucket-token"), std::string::npos) << line;
  }
}


// The next id follows the highest one added: 0 for an empty store, 6 after adding 5, and still 6
// after adding 2.
TEST(S3StoreTest, BucketRecordsAndStates) {
  LogCapture log;
  S3Store store;
  EXPECT_EQ(store.NextBucketId(), 0u);
  EXPECT_TRUE(store.AddS3BucketCfg(5, Bucket(5, "five")));
  EXPECT_TRUE(store.AddS3BucketCfg(2, Bucket(2, "two")));
  EXPECT_EQ(store.NextBucketId(), 6u) << "a lower id does not lower the next id";
  // A repeated id overwrites.
  EXPECT_TRUE(store.AddS3BucketCfg(5, Bucket(5, "five again")));
  EXPECT_EQ(store.GetS3BucketCfg(5).bucket_name, "five again");

  EXPECT_TRUE(store.DeleteS3BucketCfg(2));
  // Deleting an absent id returns false and logs an error; the successful delete before it logs
  // none, so exactly one line is found.
  EXPECT_FALSE(store.DeleteS3BucketCfg(2));
  EXPECT_EQ(log.Find("ERR", "Failed to delete bucket cfg. bucket_id=2").size(), 1u);
  EXPECT_FALSE(store.checkS3BucketCfg(2));

  struct Case {
    uint32_t main;
    uint32_t backup;
    bool ok;
  };
  store.AddS3BucketCfg(7, Bucket(7, "seven"));
  // Buckets 5 and 7 exist and 2 was deleted. A backup of 0 means none and passes, but a main
  // bucket of 0 fails even when the backup is a stored bucket.
  const Case pairs[] = {{5, 0, true}, {5, 7, true}, {5, 2, false}, {2, 0, false}, {0, 0, false}, {0, 5, false}};
  for (const Case& c : pairs) {
    S3BucketInfo info;
    info.bucket_id = c.main;
    info.backup_bucket_id = c.backup;
    EXPECT_EQ(store.CheckBucketCfgs(info), c.ok) << c.main << "/" << c.backup;
  }

  // States are kept apart from the configurations: neither 4 nor 1 has a bucket record here. The
  // second update for 4 replaces the first.
  store.UpdateS3BucketState(4, S3BucketState::kDown);
  store.UpdateS3BucketState(1, S3BucketState::kManuallyUp);
  store.UpdateS3BucketState(4, S3BucketState::kManuallyDown);
  std::map<uint32_t, S3BucketState> states = {{1, S3BucketState::kUp}, {9, S3BucketState::kUp}};
  // Merges into the caller's map: 1 is overwritten, 4 is added, and 9, which the store doesn't
  // know, stays as it was.
  store.ListS3BucketState(states);
  EXPECT_EQ(states, (std::map<uint32_t, S3BucketState>{{1, S3BucketState::kManuallyUp},
                                                       {4, S3BucketState::kManuallyDown},
                                                       {9, S3BucketState::kUp}}));
  // A sync touches no bucket state.
  store.SyncS3InfoFromList({}, {}, {}, {}, {});
  std::map<uint32_t, S3BucketState> after;
  store.ListS3BucketState(after);
  // The empty sync clears the bucket configurations, but the states of 1 and 4 remain. State
  // entries therefore outlive the buckets they describe.
  EXPECT_EQ(after.size(), 2u);
}

TEST(S3StoreTest, TieringRecords) {
  LogCapture log;
  S3Store store;
  S3TieringCfg marked = Tiering(4, "/four", 1, 2);
  marked.store_mark = true;
  marked.eid = "E-4";
  EXPECT_TRUE(store.AddS3TieringCfg(4, marked));
  EXPECT_FALSE(store.GetAndResetExecNowByTieringID(4)) << "an added record has its flag clear";
  EXPECT_TRUE(store.AddS3TieringCfg(1, Tiering(1, "/one")));
  EXPECT_EQ(store.NextTieringId(), 5u);

  // True means the tiering is stored. Id 0 is not accepted as one.
  EXPECT_FALSE(store.checkTieringId(0));
  EXPECT_TRUE(store.checkTieringId(1));
  EXPECT_FALSE(store.checkTieringId(2));
  // The answer runs the other way from checkTieringId: false when a stored tiering already has
  // this value, true when it is free. The value compared is the eid, not the path "/four".
  EXPECT_FALSE(store.checkTieringPath("E-4"));
  EXPECT_TRUE(store.checkTieringPath("E-5"));

  store.SetExecNowByTieringID(4);
  std::list<uint32_t> ids;
  std::list<S3TieringCfg> cfgs;
  store.GetS3TieringCfgAsList(ids, cfgs);
  EXPECT_EQ(ids, (std::list<uint32_t>{1, 4}));
  std::list<S3TieringCfg> listed;
  EXPECT_TRUE(store.ListS3TieringCfg(listed));
  std::vector<std::string> paths;
  // One loop checks both ways of listing, which is why each path is expected twice.
  for (const auto* list : {&cfgs, &listed})
    for (const S3TieringCfg& cfg : *list) {
      paths.push_back(cfg.path);
      EXPECT_FALSE(cfg.store_mark) << "copies never carry the flag";
    }
  EXPECT_EQ(paths, (std::vector<std::string>{"/one", "/four", "/one", "/four"}));
  EXPECT_TRUE(store.GetAndResetExecNowByTieringID(4)) << "the stored flag stays";

  S3BucketInfo info;
  EXPECT_TRUE(store.GetBucketInfo(4, info));
  EXPECT_EQ(info.bucket_id, 1u);
  EXPECT_EQ(info.backup_bucket_id, 2u);
  // Spoils the earlier result, so the absent read must write defaults over it to pass.
  info.bucket_id = 99;
  EXPECT_FALSE(store.GetBucketInfo(3, info));
  EXPECT_EQ(info, S3BucketInfo()) << "absent: 0, 0, up, clean";

  bool changed = true;
  // The return value says whether the tiering exists, and changed says whether its value moved. An
  // absent id must set changed to false, so it starts as true.
  EXPECT_FALSE(store.SetBucketDefaultConsistency(3, S3BucketConsistency::kWarning, changed));
  EXPECT_FALSE(changed);
  // Clean becomes incremental rebuild, so changed is true. The same call again still returns true
  // but reports no change, so a caller can skip work on a repeat.
  EXPECT_TRUE(store.SetBucketDefaultConsistency(4, S3BucketConsistency::kIncRebuild, changed));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(store.SetBucketDefaultConsistency(4, S3BucketConsistency::kIncRebuild, changed));
  EXPECT_FALSE(changed);
  S3TieringCfg got;
  ASSERT_TRUE(store.GetS3TieringCfg(4, got));
  EXPECT_EQ(got.buckets.sync_state, 2);

  EXPECT_TRUE(store.DeleteS3TieringCfg(4));
  EXPECT_FALSE(store.DeleteS3TieringCfg(4));
  EXPECT_EQ(log.Find("ERR", "Failed to delete tiering cfg. tiering_id=4").size(), 1u);
}

TEST(S3StoreTest, TieringCountBound) {
  // Tests both sides of the limit. The expected value uses the number 8000 and not the constant,
  // so it doesn't move along when kMaxTierings changes.
  for (size_t count : {S3Store::kMaxTierings - 1, S3Store::kMaxTierings}) {
    S3Store store;
    std::map<uint32_t, S3BucketCfg> buckets;
    std::map<uint32_t, S3TieringCfg> tierings;
    for (uint32_t id = 1; id <= count; ++id) tierings[id].tid = id;
    // Loads all records in one exchange. The next tiering id is set just above the highest id in
    // the map.
    store.ResetData(buckets, tierings, 1, static_cast<uint32_t>(count) + 1);
    EXPECT_EQ(store.checkTieringSize(), count < 8000) << count;
  }
}

// A stored manual state stays whatever is listed, and a listed manual state is not taken over.
// Otherwise the listed value is stored as it is, even one outside the named states such as 9.
TEST(S3StoreTest, ListedBucketStatesNeverOverrideOrSetManualOnes) {
  constexpr uint8_t kUp = S3BucketInfo::kUp, kDown = S3BucketInfo::kDown, kMUp = S3BucketInfo::kManuallyUp,
                    kMDown = S3BucketInfo::kManuallyDown;
  struct Case {
    uint8_t stored;
    uint8_t listed;
    uint8_t want;
  };
  const Case cases[] = {
      {kUp, kDown, kDown},   {kDown, kUp, kUp},     {kUp, kMDown, kUp},    {kDown, kMUp, kDown},
      {kMUp, kDown, kMUp},   {kMDown, kUp, kMDown}, {kMDown, kMUp, kMDown}, {kUp, 9, 9},
  };
  for (const Case& c : cases) {
    S3Store store;
    store.AddS3TieringCfg(3, Tiering(3, "/t", 1, 0, c.stored));
    // The unknown tiering 8 comes first in the list, so skipping it must not stop the update of 3
    // behind it.
    store.UpdateS3TieringCfgList({Tiering(8, "/absent", 1, 0, kDown), Tiering(3, "/t", 1, 0, c.listed)});
    S3TieringCfg got;
    ASSERT_TRUE(store.GetS3TieringCfg(3, got));
    EXPECT_EQ(got.buckets.bucket_state, c.want) << int(c.stored) << "<-" << int(c.listed);
    EXPECT_FALSE(store.checkTieringId(8)) << "a listed tiering the store lacks is not added";
  }
}

// The maps are exchanged, not copied: after the call the caller's maps hold the store's former
// contents. They must be named variables, and a caller that needs the new data afterwards has to
// read it from the store.
TEST(S3StoreTest, ResetDataExchangesBothMaps) {
  S3Store store;
  store.AddS3BucketCfg(1, Bucket(1, "old"));
  store.AddS3TieringCfg(2, Tiering(2, "/old"));
  std::map<uint32_t, S3BucketCfg> buckets = {{7, Bucket(7, "new")}};
  std::map<uint32_t, S3TieringCfg> tierings;
  tierings[9] = Tiering(9, "/new");
  store.ResetData(buckets, tierings, 40, 50);
  EXPECT_EQ(store.GetS3BucketCfg(7).bucket_name, "new");
  EXPECT_FALSE(store.checkS3BucketCfg(1));
  EXPECT_TRUE(store.checkTieringId(9));
  EXPECT_FALSE(store.checkTieringId(2));
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets.begin()->second.bucket_name, "old");
  ASSERT_EQ(tierings.size(), 1u);
  EXPECT_EQ(tierings.begin()->second.path, "/old");
  // The next ids are the ones passed in, 40 and 50, not values worked out from the highest ids 7
  // and 9. The caller has to pass numbers above every id in the maps.
  EXPECT_EQ(store.NextBucketId(), 40u);
  EXPECT_EQ(store.NextTieringId(), 50u);
}

}  // namespace
}  // namespace s3_store_test
