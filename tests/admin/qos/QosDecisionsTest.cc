/*
 * Checks the QoS path and entry id helpers against tables of inputs and expected results. A path
 * is first given a slash at both ends, then collapsed to single slashes with none at the end, and
 * the bounds apply to that collapsed form. An entry id is split into three numbers and joined back
 * to text.
 */
#include "admin/qos/QosDecisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QosDecisionsTest, PathPreparationAndBounds) {
  struct Case {
    std::string path;
    std::string prepared;
    std::string collapsed;
    bool within;
  };
  // The two limits are tested on both sides: 16 components pass and 17 fail, 1023 characters pass
  // and 1024 fail.
  const std::string deep16 = "/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16";
  const std::string long1023 = "/" + std::string(1022, 'x');
  const std::vector<Case> cases = {
      {"", "", "", true},
      {"/", "/", "", true},
      {"//", "//", "", true},
      {"a", "/a/", "/a", true},
      {"a//b", "/a//b/", "/a/b", true},
      {"/a/b/", "/a/b/", "/a/b", true},
      {"///a///", "///a///", "/a", true},
      {deep16, deep16 + "/", deep16, true},
      {deep16 + "/17", deep16 + "/17/", deep16 + "/17", false},
      // Empty components are not counted.
      {deep16 + "//", deep16 + "//", deep16, true},
      {long1023, long1023 + "/", long1023, true},
      {long1023 + "y", long1023 + "y/", long1023 + "y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareQosPath(c.path), c.prepared) << c.path;
    EXPECT_EQ(CollapseQosPath(PrepareQosPath(c.path)), c.collapsed) << c.path;
    // Takes the expected collapsed text, so a wrong collapse cannot change this result.
    EXPECT_EQ(QosPathWithinBounds(c.collapsed), c.within) << c.path;
  }
}

TEST(QosDecisionsTest, EntryIdParts) {
  struct Case {
    std::string eid;
    bool valid;
    EntryIdInfo id;
    std::string joined;
  };
  // The last eight digits and the four before them are fixed parts, and at least one digit must
  // precede them: "3000B5F000000" is 3, 000B and 5F000000. Joining pads only the middle part, so
  // 00000010 comes back as 10.
  const std::vector<Case> cases = {
      {"3000B5F000000", true, {3, 0x5F000000, 0xB}, "3000B5F000000"},
      {"1A2B00FF00000010", true, {0x1A2B, 0x10, 0xFF}, "1A2B00FF10"},
      {"abc0001deadbeef", true, {0xABC, 0xDEADBEEF, 1}, "ABC0001DEADBEEF"},
      // A part that does not read as hexadecimal reads as 0.
      {"zz0001000000FF", true, {0, 0xFF, 1}, "00001FF"},
      {"000B5F000000", false, {}, ""},
      {"pask", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    auto id = SplitQosEntryId(c.eid);
    ASSERT_EQ(id.has_value(), c.valid) << c.eid;
    if (!id) continue;
    EXPECT_EQ(*id, c.id) << c.eid;
    EXPECT_EQ(JoinQosEntryId(*id), c.joined) << c.eid;
  }
}

}  // namespace
