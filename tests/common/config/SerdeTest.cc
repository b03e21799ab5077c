#include "common/config/Serde.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

using serde::KeyValueMap;

TEST(Serde, FromStrSplitsAtTheFirstEqualsAndTrimsUnlessAsked) {
  struct Case {
    std::string text;
    bool keep_blanks;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"a=b=c", false, "a", "b=c"},
      {"log_file", false, "log_file", ""},
      {"=5", true, "", "5"},
      {" \tkey = value \r\n", false, "key", "value"},
      {" key = value ", true, " key ", " value "},
      {"key = in ner ", false, "key", "in ner"},
      {"k\v= v\f", false, "k\v", "v\f"},  // only space, tab, CR and LF are blanks
  };
  for (const auto& c : cases) {
    KeyValueMap kv;
    serde::FromStr(c.text, kv, c.keep_blanks);
    ASSERT_EQ(kv.size(), 1u) << c.text;
    EXPECT_EQ(kv.begin()->first, c.key) << c.text;
    EXPECT_EQ(kv.begin()->second, c.value) << c.text;
  }
  KeyValueMap kv;
  serde::FromStr("k=1", kv, false);
  serde::FromStr("k=2", kv, false);
  EXPECT_EQ(kv, (KeyValueMap{{"k", "2"}}));
}

TEST(Serde, FromFileSkipsCommentsAndBlankLinesOnly) {
  TempDir dir;
  std::string path = dir.Write("cfg",
                               "# comment\n"
                               "   # indented comment\n"
                               "\n"
                               "  \t \n"
                               "cluster_addr = 10.0.0.1 # main\n"
                               "dup = 1\r\n"
                               "dup = 2\r\n"
                               " spaced key =  x \n"
                               "last=no newline");
  KeyValueMap kv;
  serde::FromFile(path.c_str(), kv);
  EXPECT_EQ(kv, (KeyValueMap{{"cluster_addr", "10.0.0.1 # main"},
                             {"dup", "2"},
                             {"spaced key", "x"},
                             {"last", "no newline"}}));

  KeyValueMap untouched{{"a", "1"}};
  serde::FromFile(dir.File("missing").c_str(), untouched);
  EXPECT_EQ(untouched, (KeyValueMap{{"a", "1"}}));
}

TEST(Serde, FromBufJudgesLinesBeforeTrimming) {
  std::string buffer = "#skipped\n   # note\n  \n\nk = v\nk2=v2";
  KeyValueMap kv;
  serde::FromBuf(buffer.data(), static_cast<int>(buffer.size()), kv);
  EXPECT_EQ(kv, (KeyValueMap{{"# note", ""}, {"", ""}, {"k", "v"}, {"k2", "v2"}}));

  // Only `length` bytes count.
  KeyValueMap part;
  serde::FromBuf(buffer.data() + 23, 5, part);
  EXPECT_EQ(part, (KeyValueMap{{"k", "v"}}));
}

}  // namespace
