/*
 * Checks how entry ids are cut into fields and how chunk paths are built from them and read back.
 * One table of layouts drives both directions: the builders must produce its path texts, and the
 * parser must recover the id, parent and entry from the same texts. Bad input is expected to come
 * back as a failed result or false with the outputs untouched, not as an exception.
 */
#include "common/toolkit/StorageTk.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "common/toolkit/LogCapture.h"

namespace {

// The cut is counted from the end: the last eight characters are the third field, the four before
// them the second, and what remains, possibly nothing, the first. Dashes count like other
// characters, so "1-5F3A2B10-1" splits into "1-5F" and "3A2B10-1".
TEST(StorageTkEntryId, DivideEntryID) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"0123456789ABCDEF", "0123", "4567", "89ABCDEF"},
      {"456789ABCDEF", "", "4567", "89ABCDEF"},
      {"1-5F3A2B10-1", "", "1-5F", "3A2B10-1"},
  };
  for (auto [id, first, second, third] : cases) {
    auto fields = StorageTk::DivideEntryID(id);
    ASSERT_TRUE(fields.Ok()) << id;
    EXPECT_EQ(*fields, std::make_tuple(std::string(first), std::string(second), std::string(third))) << id;
  }
}

// Twelve characters are the least that fill the last two fields; the longest id here has eleven.
TEST(StorageTkEntryId, ShortIdsFailWithoutThrowing) {
  for (const char* id : {"", "A", "56789ABCDEF"}) {
    auto fields = StorageTk::DivideEntryID(id);
    EXPECT_FALSE(fields.Ok()) << id;
    EXPECT_EQ(fields.Code(), LormErr_InvalidArgument);
  }
}

// One row ties the inputs to the path: id in upper-case hex, two levels cut from the parent id,
// the parent id, the entry id. In these rows the second cut level is the fourth character from the
// end of the parent id, and the first is taken from the characters before it; "0" stands in for a
// level with no characters, as in "ABCD" giving 0/A and "AB" giving AB/0.
struct Layout {
  uint32_t id;
  const char* parent_entry_id;
  const char* entry_id;
  const char* chunk_path;
};

// Chunk paths name stored objects, so these texts must stay exactly as they are.
const Layout kLayouts[] = {
    {31, "ABCDEFGHIJKLM", "X", "1F/FGHI/J/ABCDEFGHIJKLM/X"},
    {0, "ABCDEFGH", "E1", "0/ABCD/E/ABCDEFGH/E1"},
    {0xABCDEF12, "ABCDEFGHIJKL", "e", "ABCDEF12/ABCDEFGH/I/ABCDEFGHIJKL/e"},
    {1, "ABCD", "e", "1/0/A/ABCD/e"},
    {1, "ABCDE", "e", "1/A/B/ABCDE/e"},
    {2, "AB", "e", "2/AB/0/AB/e"},
    {3, "0-5F3A2B10-1", "7-1-2", "3/0-5F3A2B/1/0-5F3A2B10-1/7-1-2"},
};

TEST(StorageTkChunkPath, GetFileChunkPathLayout) {
  for (const Layout& l : kLayouts) {
    PathInfo info{l.id, l.parent_entry_id};
    EXPECT_EQ(StorageTk::GetFileChunkPath(&info, l.entry_id), l.chunk_path) << l.parent_entry_id;
  }
}

TEST(StorageTkChunkPath, ChunkDirPathMatchesBelowARoot) {
  for (const Layout& l : kLayouts) {
    PathInfo info{l.id, l.parent_entry_id};
    Path dir("/data/chunks");
    std::string file;
    ASSERT_TRUE(StorageTk::GetChunkDirChunkFilePath(&info, l.entry_id, dir, file)) << l.parent_entry_id;
    EXPECT_EQ(file, std::string("/data/chunks/") + l.chunk_path);
    // The directory argument is both input and output: it enters as the root and leaves as the
    // full chunk directory.
    EXPECT_EQ(dir.pathStr() + "/" + l.entry_id, file);

    Path empty;
    ASSERT_TRUE(StorageTk::GetChunkDirChunkFilePath(&info, l.entry_id, empty, file));
    EXPECT_EQ(file, l.chunk_path);
  }
}

// With no parent id the plain builder keeps the empty levels as double slashes, while the builder
// that goes through a Path drops them. The two texts therefore differ only in this case.
TEST(StorageTkChunkPath, EmptyParentEntryId) {
  PathInfo info{0x1F, ""};
  EXPECT_EQ(StorageTk::GetFileChunkPath(&info, "X"), "1F//0//X");
  Path dir("/root");
  std::string file;
  ASSERT_TRUE(StorageTk::GetChunkDirChunkFilePath(&info, "X", dir, file));
  EXPECT_EQ(dir.pathStr(), "/root/1F/0");
  EXPECT_EQ(file, "/root/1F/0/X");
}

TEST(StorageTkChunkPath, AbsoluteLevelIsRefusedNotThrown) {
  // An entry id from a peer that begins with '/' would make levels 2 and 4
  // absolute texts.
  PathInfo info{1, "/abcdefgh"};
  Path dir("/root");
  std::string file = "unchanged";
  EXPECT_FALSE(StorageTk::GetChunkDirChunkFilePath(&info, "X", dir, file));
  // The id level "1" could have been appended before the bad one, so this also shows that no
  // half-built directory is handed back.
  EXPECT_EQ(dir.pathStr(), "/root");
  EXPECT_EQ(file, "unchanged");
}

TEST(StorageTkParseChunkFilePath, InverseOfTheLayout) {
  LogCapture log(Log_INFO);
  for (const Layout& l : kLayouts) {
    // Each layout is read as built, with a leading slash, and with its first slash doubled; the
    // parser must ignore the empty pieces these add.
    for (std::string text : {std::string(l.chunk_path), "/" + std::string(l.chunk_path),
                             std::string(l.chunk_path).insert(std::string(l.chunk_path).find('/'), "/")}) {
      PathInfo info;
      std::string entry_id;
      ASSERT_TRUE(StorageTk::ParseChunkFilePath(text, info, entry_id)) << text;
      EXPECT_EQ(info.id, l.id) << text;
      EXPECT_EQ(info.parent_entry_id, l.parent_entry_id) << text;
      EXPECT_EQ(entry_id, l.entry_id) << text;
    }
  }
  EXPECT_TRUE(log.Find("INFO", "Unexpected condition").empty());
}

TEST(StorageTkParseChunkFilePath, TooFewPiecesFailAndLeaveOutputs) {
  LogCapture log(Log_INFO);
  // Only non-empty pieces count, so these texts have 0, 1, 4 and 3 of the five needed. The last is
  // what the builder gives for an empty parent id.
  for (const char* text : {"", "1F", "1F/FGHI/J/ABCDEFGHIJKLM", "1F//0//X"}) {
    PathInfo info{7, "kept"};
    std::string entry_id = "kept";
    EXPECT_FALSE(StorageTk::ParseChunkFilePath(text, info, entry_id)) << text;
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.parent_entry_id, "kept");
    EXPECT_EQ(entry_id, "kept");
  }
  EXPECT_FALSE(log.Find("INFO", "Unexpected condition").empty());
}

TEST(StorageTkParseChunkFilePath, ExtraPiecesAreLoggedAndTheFirstFiveRead) {
  LogCapture log(Log_INFO);
  PathInfo info;
  std::string entry_id;
  ASSERT_TRUE(StorageTk::ParseChunkFilePath("A/B/C/D/E/F", info, entry_id));
  EXPECT_EQ(info.id, 0xAu);
  EXPECT_EQ(info.parent_entry_id, "D");
  EXPECT_EQ(entry_id, "E");
  EXPECT_FALSE(log.Find("INFO", "Unexpected condition").empty());
}

// A text without a slash has the directory ".", and the root is its own directory and base name.
// Path::dirname() differs here: it gives an empty path for "a" and for "/a".
TEST(StorageTkPathParts, DirnameAndBasename) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/a/b", "/a", "b"}, {"a", ".", "a"},   {"/", "/", "/"},     {"/a/b/", "/a", "b"},
      {"", ".", "."},      {"a/b", "a", "b"},    {"/a//b", "/a", "b"},
  };
  for (auto [path, dir, base] : cases) {
    EXPECT_EQ(StorageTk::GetPathDirname(path), dir) << path;
    EXPECT_EQ(StorageTk::GetPathBasename(path), base) << path;
  }
}

}  // namespace
