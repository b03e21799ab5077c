// The API values of the link record's enumerations, both ways: every API
// value maps to its record value and back, values without a counterpart
// are refused one way and fall to the API default the other.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "s3link/LinkApiForm.h"

namespace {

using s3link::LinkApiForm;

TEST(LinkApiFormTest, ApiValuesToRecordValuesAndBack) {
  struct Case {
    const char* name;
    std::optional<uint8_t> (*to_record)(uint32_t);
    int (*to_api)(uint8_t);
    // Record value by API value; nullopt: refused.
    std::vector<std::optional<uint8_t>> records;
  };
  const Case cases[] = {
      {"import scope", LinkApiForm::ImportScope, [](uint8_t r) { return int{LinkApiForm::ApiImportScope(r)}; },
       {1, 2, 3, 4, std::nullopt}},
      {"load type", LinkApiForm::LoadType, [](uint8_t r) { return int{LinkApiForm::ApiLoadType(r)}; },
       {1, 2, std::nullopt}},
      {"export scope", LinkApiForm::ExportScope, [](uint8_t r) { return int{LinkApiForm::ApiExportScope(r)}; },
       {3, 1, 2, 4, 5, 6, 7, std::nullopt}},
      {"name rule", LinkApiForm::NameRule, [](uint8_t r) { return int{LinkApiForm::ApiNameRule(r)}; },
       {1, 2, std::nullopt}},
      {"etag scope", LinkApiForm::ETagScope, [](uint8_t r) { return int{LinkApiForm::ApiETagScope(r)}; },
       {0, 1, std::nullopt}},
      {"s3 type", LinkApiForm::S3Type, [](uint8_t r) { return int{LinkApiForm::ApiS3Type(r)}; },
       {std::nullopt, 1, 2, 3, 5, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    for (uint32_t api = 0; api < c.records.size(); ++api) {
      EXPECT_EQ(c.to_record(api), c.records[api]) << c.name << " " << api;
      if (c.records[api]) {
        EXPECT_EQ(c.to_api(*c.records[api]), static_cast<int>(api)) << c.name << " " << api;
      }
    }
  }
  EXPECT_EQ(LinkApiForm::PurgeTiming(0), std::optional<uint8_t>(2));
  EXPECT_EQ(LinkApiForm::PurgeTiming(1), std::nullopt);
  // Record values without an API value list as the API default.
  EXPECT_EQ(LinkApiForm::ApiImportScope(0), PaskAgent::ImportConfig::IMPORT_ALL);
  EXPECT_EQ(LinkApiForm::ApiLoadType(3), PaskAgent::ImportConfig::LOAD_META);
  EXPECT_EQ(LinkApiForm::ApiExportScope(8), PaskAgent::ExportConfig::EXPORT_DIRTY);
  EXPECT_EQ(LinkApiForm::ApiS3Type(6), PaskAgent::SubscribeConfig::UNSET);
  EXPECT_STREQ(LinkApiForm::SubStateToStr(2), "Subscribed");
  EXPECT_STREQ(LinkApiForm::SubStateToStr(3), "Invalid");
}

}  // namespace
