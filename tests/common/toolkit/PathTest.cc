/*
 * Checks how a path text is split, shortened and extended. Construction normalises the text and
 * records where its slashes are; indexing, back() and dirname() are then compared with a table.
 * Appending is tested apart, because it keeps the added text as given when the path already holds
 * something, and refuses an absolute one.
 */
#include "common/toolkit/Path.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The separators are offsets into the normalised text, not into the input: "//a///b/" becomes
// "/a/b", with slashes at 0 and 2. An absolute path has as many components as separators, a
// non-empty relative one has one more.
struct Shape {
  const char* input;
  const char* text;
  std::vector<uint64_t> separators;
  bool absolute;
  std::vector<std::string> components;
  const char* back;
  const char* dirname;
};

TEST(Path, NormalisesAndSplitsIntoComponents) {
  const Shape shapes[] = {
      {"", "", {}, false, {}, "", ""},
      {"/", "", {}, false, {}, "", ""},
      {"//", "", {}, false, {}, "", ""},
      {"//a///b/", "/a/b", {0, 2}, true, {"a", "b"}, "b", "/a"},
      {"a//b/", "a/b", {1}, false, {"a", "b"}, "b", "a"},
      {"a", "a", {}, false, {"a"}, "a", ""},
      {"/a", "/a", {0}, true, {"a"}, "a", ""},
      {"/a/./../b", "/a/./../b", {0, 2, 4, 7}, true, {"a", ".", "..", "b"}, "b", "/a/./.."},
      {"x y/ z", "x y/ z", {3}, false, {"x y", " z"}, " z", "x y"},
      {"a/b/c", "a/b/c", {1, 3}, false, {"a", "b", "c"}, "c", "a/b"},
  };
  for (const Shape& s : shapes) {
    Path path(s.input);
    EXPECT_EQ(path.pathStr(), s.text) << s.input;
    EXPECT_EQ(path.separators(), s.separators) << s.input;
    EXPECT_EQ(path.isAbsolute(), s.absolute) << s.input;
    ASSERT_EQ(path.size(), s.components.size()) << s.input;
    for (size_t i = 0; i < s.components.size(); ++i) EXPECT_EQ(path[i], s.components[i]) << s.input << " " << i;
    EXPECT_THROW(path[s.components.size()], std::out_of_range) << s.input;
    EXPECT_EQ(path.back(), s.back) << s.input;
    EXPECT_EQ(path.dirname().pathStr(), s.dirname) << s.input;
  }
}

TEST(Path, OutOfRangeText) {
  try {
    (void)Path("a")[1];
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Path element index out of range.");
  }
}

TEST(Path, DirnameWalksUpToTheRoot) {
  Path path("/a/b/c");
  std::vector<std::string> seen;
  // The bound of 5 ends the loop even if dirname() stopped shortening the path; three steps are
  // expected.
  for (int i = 0; i < 5 && !path.pathStr().empty(); ++i) {
    path = path.dirname();
    seen.push_back(path.pathStr());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b", "/a", ""}));
}

TEST(Path, AppendComponents) {
  Path empty;
  empty /= "/x//y/";
  EXPECT_EQ(empty.pathStr(), "/x/y");
  EXPECT_TRUE(empty.isAbsolute());
  EXPECT_EQ(empty.separators(), (std::vector<uint64_t>{0, 2}));

  Path a("/a");
  // A single slash joins the two texts and nothing is collapsed, so the double and the trailing
  // slash each leave an empty component: a, b, "", c, "".
  a /= "b//c/";
  EXPECT_EQ(a.pathStr(), "/a/b//c/");
  EXPECT_EQ(a.separators(), (std::vector<uint64_t>{0, 2, 4, 5, 7}));
  EXPECT_EQ(a.back(), "");
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a[1], "b");
  EXPECT_EQ(a[2], "");
  EXPECT_EQ(a[3], "c");

  Path same("/a");
  same /= "";
  EXPECT_EQ(same.pathStr(), "/a");
  EXPECT_EQ(same.separators(), (std::vector<uint64_t>{0}));

  Path relative("a");
  relative /= "b";
  EXPECT_EQ(relative.pathStr(), "a/b");
  EXPECT_EQ(relative.size(), 2u);
  EXPECT_EQ(relative[1], "b");
  EXPECT_EQ(relative.dirname().pathStr(), "a");
}

TEST(Path, AppendingAnAbsoluteTextThrowsAndKeepsThePath) {
  Path path("/a");
  try {
    path /= "/b";
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Can't concatenate absolute path; Base: /a Concatenated path: /b.");
  }
  // The refusal must come before any change, so that text and separators still agree afterwards.
  EXPECT_EQ(path.pathStr(), "/a");
  EXPECT_EQ(path.separators(), (std::vector<uint64_t>{0}));
}

}  // namespace
