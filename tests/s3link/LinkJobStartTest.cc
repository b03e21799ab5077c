// The import and export requests: the conversion of the API's values into
// the link record, the refusals (by argument before the master is asked,
// by the listed link's state and root directory after), what is stored and
// in which order, and the later flags.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "s3link/ExportBucketLinkWork.h"
#include "s3link/ImportBucketLinkWork.h"
#include "s3link/LinkWorkCluster.h"

namespace {

using linktest::Link;
using linktest::LinkWorkCluster;
using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkState;

// Drives the import and export works in process against a simulated cluster and compares both the
// answer given to the caller and the link table left behind. A test seeds links into the table,
// builds a request with ImportOf or ExportOf, and passes it to Import or Export, which run one
// work to its end and return its result. Updates then tells which changes reached the table and in
// which order, while the seeded link shows what was stored. The fixture's directories and the ids
// marked on them must agree with the root directories that Link derives from its id, because a job
// is admitted only on a root marked with its own link.
class LinkJobStartTest : public testing::Test {
 protected:
  LinkJobStartTest() {
    c_.ns.AddMds(11);
    // /l1 carries link 1, /l2 another link, /l3 none.
    for (const char* dir : {"/l1", "/l2", "/l3"}) c_.ns.Dir(dir, 11);
    // The indexes follow the order of the loop above: entry 0 is /l1 and entry 1 is /l2. Link
    // gives link 2 the root /l2, so the 9 here makes a mismatch, whereas link 1 and /l1 agree.
    c_.ns.desc.entries[0].bucket_link_id = 1;
    c_.ns.desc.entries[1].bucket_link_id = 9;
    // Apply comes after the marks, so the description it works from already holds the link ids.
    c_.ns.Apply();
  }

  // The work gets pointers to the response and the counter, so both are declared before it and
  // outlive it. Run returns only after the counter reached 1, and the response is read after that.
  PaskAgent::ResMes Import(const PaskAgent::ImportBucketLinkRequest& request) {
    PaskAgent::ImportBucketLinkResponse response;
    SynchronizedCounter counter;
    s3link::ImportBucketLinkWork work(&response, &counter, c_.env, request);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }
  PaskAgent::ResMes Export(const PaskAgent::ExportBucketLinkRequest& request) {
    PaskAgent::ExportBucketLinkResponse response;
    SynchronizedCounter counter;
    s3link::ExportBucketLinkWork work(&response, &counter, c_.env, request);
    LinkWorkCluster::Run(work, counter);
    return response.result();
  }
  // The configuration stays at its defaults, which all have a record form (import scope 0 becomes
  // 1, load type 0 becomes 1), so a test changes just the field it is about.
  static PaskAgent::ImportBucketLinkRequest ImportOf(uint32_t id, bool later = false) {
    PaskAgent::ImportBucketLinkRequest request;
    request.set_link_id(id);
    request.set_import_later(later);
    return request;
  }
  // As with ImportOf, the defaults convert: export scope 0 becomes 3, name rule 0 becomes 1 and
  // ETag scope 0 stays 0.
  static PaskAgent::ExportBucketLinkRequest ExportOf(uint32_t id, bool later = false) {
    PaskAgent::ExportBucketLinkRequest request;
    request.set_link_id(id);
    request.set_export_later(later);
    return request;
  }
  // The updates the master received, as "sub-op/state/owned".
  std::vector<std::string> Updates() {
    std::vector<std::string> updates;
    for (const sim::SimLinkCall& call : c_.table().Calls()) {
      // Listings are recorded in the same table; skipping them leaves the writes, in the order
      // they arrived. An update that was scripted to fail is still among them.
      if (call.op.op != BucketLinkOp::kUpdateLink) continue;
      updates.push_back(std::to_string(call.op.sub_op) + "/" + std::to_string(call.link.state) + "/" +
                        std::to_string(call.link.flag));
    }
    return updates;
  }

  LinkWorkCluster c_;
};

// Both kinds of job, from every state: which start, which are refused.
TEST_F(LinkJobStartTest, StatesThatAdmitAJob) {
  struct Kind {
    const char* name;
    uint8_t running;
    std::function<PaskAgent::ResMes()> ask;
    const char* success;
    const char* running_text;
    // A prefix: the test appends the name of the link's state and a full stop.
    const char* not_allowed;
  };
  const Kind kinds[] = {
      {"import", BucketLinkState::kImporting, [this] { return Import(ImportOf(1)); },
       "Import bucket link successfully.", "Failed to import link that is importing.",
       "Failed to import link for link is "},
      {"export", BucketLinkState::kExporting, [this] { return Export(ExportOf(1)); },
       "Export bucket link successfully.", "Failed to export link that is exporting.",
       "Failed to export link for link is "},
  };
  for (const Kind& kind : kinds) {
    for (unsigned state = 0; state <= 11; ++state) {
      // Seeded anew each round, since an admitted job leaves the link in its running state. The
      // exact lists compared below also need the calls of earlier rounds to be gone by then.
      c_.table().Seed({Link(1, static_cast<uint8_t>(state))});
      PaskAgent::ResMes result = kind.ask();
      // Listed as numbers, apart from the code under test, and the same for both kinds of job.
      const bool admitted = state == 1 || state == 3 || state == 4 || state == 6 || state == 9 || state == 10;
      SCOPED_TRACE(std::string(kind.name) + " from state " + std::to_string(state));
      if (admitted) {
        EXPECT_EQ(result.error_code(), 0u);
        EXPECT_EQ(result.result(), kind.success);
        EXPECT_EQ(c_.table().Link(1)->state, kind.running);
        EXPECT_TRUE(c_.table().Link(1)->flag) << "bound to its working agent";
        // Two updates, in this order: the configuration (sub-operation 5) still carries the old
        // state and no owner, then the state update (2) carries the running state and the owner
        // flag. From state 3 the first reads "5/3/0".
        EXPECT_EQ(Updates(), (std::vector<std::string>{"5/" + std::to_string(state) + "/0",
                                                       "2/" + std::to_string(kind.running) + "/1"}));
      } else if (state == kind.running) {
        // Asking again for the job that is already running has its own text but the same code 20,
        // and it writes nothing.
        EXPECT_EQ(result.error_code(), 20u);
        EXPECT_EQ(result.result(), kind.running_text);
        EXPECT_TRUE(Updates().empty());
      } else {
        EXPECT_EQ(result.error_code(), 20u);
        EXPECT_EQ(result.result(), kind.not_allowed + std::string(BucketLinkState::StateToStr(state)) + ".");
        EXPECT_TRUE(Updates().empty());
      }
    }
  }
}

// With the later flag the state update is left out, so the link stays imported and unowned while
// its new configuration is held.
TEST_F(LinkJobStartTest, LaterStoresTheConfigurationOnly) {
  c_.table().Seed({Link(1, BucketLinkState::kImported)});
  PaskAgent::ImportBucketLinkRequest request = ImportOf(1, true);
  request.mutable_import_config()->set_scope(PaskAgent::ImportConfig::IMPORT_PREFIX_MATCH);
  request.mutable_import_config()->set_prefix("data/");
  request.mutable_import_config()->set_load_type(PaskAgent::ImportConfig::LOAD_META_DATA);
  request.mutable_import_config()->set_import_all(true);
  request.mutable_import_config()->set_threads(64);
  PaskAgent::ResMes result = Import(request);
  EXPECT_EQ(result.error_code(), 0u);
  EXPECT_EQ(result.result(), "Update bucket link import config successfully.");
  // One update only, carrying the unchanged state 3 (imported) and owner flag 0.
  EXPECT_EQ(Updates(), std::vector<std::string>{"5/3/0"});
  BucketLink held = *c_.table().Link(1);
  EXPECT_EQ(held.state, BucketLinkState::kImported);
  // Record scopes are one above the API's here: the prefix match is API value 2 and is stored as
  // 3. The load type goes the same way, from 1 to 2.
  EXPECT_EQ(held.import_cfg.scope, 3u);
  EXPECT_EQ(held.import_cfg.prefix, "data/");
  EXPECT_EQ(held.import_cfg.load_type, 2u);
  EXPECT_TRUE(held.import_cfg.flag);
  // The request names no bucket; 101 is the 100 + id that Link seeded.
  EXPECT_EQ(held.import_cfg.bucket_id, 101u) << "the import bucket stays the link's";

  // The export request follows the same rule on the same link: the configuration is taken and the
  // state stays imported.
  PaskAgent::ResMes exported = Export(ExportOf(1, true));
  EXPECT_EQ(exported.result(), "Update bucket link export config successfully.");
  EXPECT_EQ(c_.table().Link(1)->state, BucketLinkState::kImported);
}

TEST_F(LinkJobStartTest, ExportValuesAreConvertedAndTheBucketKeptOrReplaced) {
  c_.table().Seed({Link(1, BucketLinkState::kNew)});
  PaskAgent::ExportBucketLinkRequest request = ExportOf(1, true);
  PaskAgent::ExportConfig* cfg = request.mutable_export_config();
  cfg->set_scope(PaskAgent::ExportConfig::EXPORT_DIRTY_PREFIX_MATCH);
  cfg->set_name_rule(PaskAgent::ExportConfig::ADD_SUFFIX);
  cfg->set_name_suffix(".bak");
  cfg->set_etag_scope(PaskAgent::ExportConfig::CHECK_ETAG);
  cfg->set_will_purge(true);
  // An assertion rather than an expectation, because the checks below read what this request
  // stored.
  ASSERT_EQ(Export(request).error_code(), 0u);
  BucketLink held = *c_.table().Link(1);
  // The export scopes are not a plain shift: API value 6 is stored as 7, but value 0,
  // EXPORT_DIRTY, is stored as 3, as the second request shows.
  EXPECT_EQ(held.export_cfg.scope, 7u);
  EXPECT_EQ(held.export_cfg.name_rule, 2u);
  EXPECT_EQ(held.export_cfg.suffix, ".bak");
  EXPECT_EQ(held.export_cfg.etag_scope, 1u);
  EXPECT_TRUE(held.purge);
  // The request asks for a purge without setting a timing; the default timing 0 converts to the
  // purge after export.
  EXPECT_EQ(held.purge_timing, BucketLink::kPurgeAfterExport);
  EXPECT_EQ(held.export_cfg.bucket_id, 201u) << "bucket 0 keeps the link's";

  // The same request is sent again with two fields changed. A bucket id other than 0 replaces the
  // 201 held so far.
  cfg->set_bucket_id(7);
  cfg->set_scope(PaskAgent::ExportConfig::EXPORT_DIRTY);
  ASSERT_EQ(Export(request).error_code(), 0u);
  EXPECT_EQ(c_.table().Link(1)->export_cfg.bucket_id, 7u);
  EXPECT_EQ(c_.table().Link(1)->export_cfg.scope, 3u);
}

// Values without a record form and link id 0 are refused before the master
// is asked about the link; a purge timing counts only with a purge.
TEST_F(LinkJobStartTest, RefusedArgumentsAskNothing) {
  c_.table().Seed({Link(1, BucketLinkState::kNew)});
  const std::string import_text = "Failed to import bucket link for invalid config.";
  const std::string export_text = "Failed to export for invalid config.";
  using ImportCfg = PaskAgent::ImportConfig;
  using ExportCfg = PaskAgent::ExportConfig;
  // Each entry spoils one field of a request that is otherwise acceptable. Scope 4 and load type 2
  // are the first values past the end of their ranges; -1 covers the other side, which becomes a
  // huge number in the unsigned parameter of the conversion.
  const std::vector<std::function<void(PaskAgent::ImportBucketLinkRequest&)>> imports = {
      [](auto& r) { r.set_link_id(0); },
      [](auto& r) { r.mutable_import_config()->set_scope(static_cast<ImportCfg::Scope>(4)); },
      [](auto& r) { r.mutable_import_config()->set_scope(static_cast<ImportCfg::Scope>(-1)); },
      [](auto& r) { r.mutable_import_config()->set_load_type(static_cast<ImportCfg::LoadType>(2)); },
  };
  for (size_t i = 0; i < imports.size(); ++i) {
    PaskAgent::ImportBucketLinkRequest request = ImportOf(1);
    imports[i](request);
    PaskAgent::ResMes result = Import(request);
    EXPECT_EQ(result.error_code(), 20u) << i;
    EXPECT_EQ(result.result(), import_text) << i;
  }
  // The first values past the range are 7 for the scope and 2 for the name rule and the ETag
  // scope. The last entry needs the purge switched on, since timing 1 is refused only then.
  const std::vector<std::function<void(PaskAgent::ExportBucketLinkRequest&)>> exports = {
      [](auto& r) { r.set_link_id(0); },
      [](auto& r) { r.mutable_export_config()->set_scope(static_cast<ExportCfg::Scope>(7)); },
      [](auto& r) { r.mutable_export_config()->set_scope(static_cast<ExportCfg::Scope>(-1)); },
      [](auto& r) { r.mutable_export_config()->set_name_rule(static_cast<ExportCfg::NameRule>(2)); },
      [](auto& r) { r.mutable_export_config()->set_etag_scope(static_cast<ExportCfg::ETagScope>(2)); },
      [](auto& r) {
        r.mutable_export_config()->set_will_purge(true);
        r.mutable_export_config()->set_purge_timing(static_cast<ExportCfg::PurgeTiming>(1));
      },
  };
  for (size_t i = 0; i < exports.size(); ++i) {
    PaskAgent::ExportBucketLinkRequest request = ExportOf(1);
    exports[i](request);
    PaskAgent::ResMes result = Export(request);
    EXPECT_EQ(result.error_code(), 20u) << i;
    EXPECT_EQ(result.result(), export_text) << i;
  }
  // Counts the link requests of both loops together, listings included, so it shows that none of
  // the ten refused requests got as far as looking up the link.
  EXPECT_EQ(c_.LinkRequests(), 0u);

  // Timing 3 has no record form either, yet it passes because will_purge is unset.
  PaskAgent::ExportBucketLinkRequest unpurged = ExportOf(1, true);
  unpurged.mutable_export_config()->set_purge_timing(static_cast<ExportCfg::PurgeTiming>(3));
  EXPECT_EQ(Export(unpurged).error_code(), 0u) << "no purge: any timing";
}

// Refusals once the link is listed, and failed updates.
TEST_F(LinkJobStartTest, RefusalsOfTheListedLink) {
  BucketLink other_root = Link(2);  // root /l2 carries link 9
  BucketLink unmarked = Link(3);    // root /l3 carries none
  // No directory /gone was set up, so the search for its owner fails. That gives code 1 instead of
  // the 20 of a refusal.
  BucketLink gone_root = Link(4);
  gone_root.root_dir = "/gone";
  c_.table().Seed({Link(1), other_root, unmarked, gone_root});
  struct Case {
    uint32_t id;
    uint32_t code;
    const char* import_text;
    const char* export_text;
  };
  // Link 7 is not seeded, so its listing finds nothing and it is answered like an invalid
  // configuration. Links 2 and 3 share one text: a root marked with another id and a root without
  // a mark are both a mismatch.
  const Case cases[] = {
      {7, 20, "Failed to import bucket link for invalid config.", "Failed to export for invalid config."},
      {2, 20, "Failed to import bucket link, root dir has different linkid",
       "Failed to export bucket link, root dir has different linkid"},
      {3, 20, "Failed to import bucket link, root dir has different linkid",
       "Failed to export bucket link, root dir has different linkid"},
      {4, 1, "Failed to get link root dir owner mds befor import bucket link",
       "Failed to get link root dir owner mds befor export bucket link"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes imported = Import(ImportOf(c.id));
    EXPECT_EQ(imported.error_code(), c.code) << c.id;
    EXPECT_EQ(imported.result(), c.import_text) << c.id;
    PaskAgent::ResMes exported = Export(ExportOf(c.id));
    EXPECT_EQ(exported.error_code(), c.code) << c.id;
    EXPECT_EQ(exported.result(), c.export_text) << c.id;
  }
  // The root directory is checked before anything is written, so none of these cases changed a
  // link.
  EXPECT_TRUE(Updates().empty());

  // A failed listing is an invalid configuration too.
  c_.table().ScriptLinkOp({BucketLinkOp::kListLinks, 0}, 2);
  EXPECT_EQ(Import(ImportOf(1)).result(), "Failed to import bucket link for invalid config.");
  // Cleared so that the scripted listing failure cannot reach the requests below, which have to
  // get past the listing to fail at their updates.
  c_.table().script().Clear();

  // ENOENT from the master is DontExist.
  c_.table().ScriptLinkOp({BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, 2);
  PaskAgent::ResMes config_failed = Import(ImportOf(1));
  EXPECT_EQ(config_failed.error_code(), 8u);
  EXPECT_EQ(config_failed.result(), "Failed to update config before import bucket link.");
  EXPECT_EQ(Updates(), std::vector<std::string>{"5/1/0"}) << "no state update after a failed one";
  c_.table().script().Clear();
  c_.table().ScriptLinkOp({BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, 2);
  // Here the configuration update goes through and the state update after it fails. The caller
  // gets code 8 again with a text of its own, and the link is still new, so no export counts as
  // started.
  PaskAgent::ResMes state_failed = Export(ExportOf(1));
  EXPECT_EQ(state_failed.error_code(), 8u);
  EXPECT_EQ(state_failed.result(), "Failed to update bucket link state before export.");
  EXPECT_EQ(c_.table().Link(1)->state, BucketLinkState::kNew);
}

}  // namespace
