/*
 * Checks the key and value text format in both directions: single lines, files and memory buffers
 * are parsed into a KeyValueMap, and ToBuf writes a map back as text. The parsers add to the map
 * they are given, replacing keys that occur again and leaving others alone, so the cases start
 * from an empty map unless merging is what they test. The file and buffer readers disagree on
 * indented comments and blank lines, and separate tests hold each to its own rule.
 */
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
  // Only the first equals sign separates, so "a=b=c" gives the value "b=c". Text without one
  // becomes a key with an empty value, and an empty key is accepted.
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
  // A repeated key overwrites the earlier value, so the later line wins.
  KeyValueMap kv;
  serde::FromStr("k=1", kv, false);
  serde::FromStr("k=2", kv, false);
  EXPECT_EQ(kv, (KeyValueMap{{"k", "2"}}));
}

TEST(Serde, FromFileSkipsCommentsAndBlankLinesOnly) {
  TempDir dir;
  // The file reader ignores leading blanks when it looks for a comment or an empty line. A # after
  // a value is part of the value, and the last line needs no line end.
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

  // A missing file raises nothing and leaves the map as it was.
  KeyValueMap untouched{{"a", "1"}};
  serde::FromFile(dir.File("missing").c_str(), untouched);
  EXPECT_EQ(untouched, (KeyValueMap{{"a", "1"}}));
}

TEST(Serde, FromBufJudgesLinesBeforeTrimming) {
  std::string buffer = "#skipped\n   # note\n  \n\nk = v\nk2=v2";
  KeyValueMap kv;
  serde::FromBuf(buffer.data(), static_cast<int>(buffer.size()), kv);
  // The line "   # note" starts with a blank, so it is not a comment and becomes a key once
  // trimmed. In the same way the line of two blanks yields an empty key, while the truly empty
  // line is skipped.
  EXPECT_EQ(kv, (KeyValueMap{{"# note", ""}, {"", ""}, {"k", "v"}, {"k2", "v2"}}));

  // Only `length` bytes count.
  KeyValueMap part;
  // The first four lines take 9 + 10 + 3 + 1 = 23 bytes, so this reads just "k = v" and stops
  // before its line end.
  serde::FromBuf(buffer.data() + 23, 5, part);
  EXPECT_EQ(part, (KeyValueMap{{"k", "v"}}));
}

// The stored-value text: what FromBuf reads from a buffer, and, where the
// map survives the trip, that ToBuf writes a text FromBuf reads back whole.
TEST(Serde, BufferTextBothWays) {
  using namespace std::string_literals;
  // round_trip is false where the parsed key is empty or starts with #: written back, such a line
  // would be skipped by FromBuf and the key lost.
  struct Case {
    const char* name;
    std::string text;
    KeyValueMap parsed;
    bool round_trip;
  } cases[] = {
      {"last line without line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}, true},
      {"blanks around key and value", " key = value \r\n", {{"key", "value"}}, true},
      {"tab and inner blanks", "\tk k=v  v\t\n", {{"k k", "v  v"}}, true},
      {"later equals belong to the value", "a=b=c\n", {{"a", "b=c"}}, true},
      {"line without equals", "flag\n", {{"flag", ""}}, true},
      {"empty key", "=x\n", {{"", "x"}}, false},
      {"blanks only", "  \t \n", {{"", ""}}, false},
      {"comment line", "#a=1\nb=2\n", {{"b", "2"}}, true},
      {"hash after a blank is a key", " #a=1\n", {{"#a", "1"}}, false},
      {"last of repeated keys wins", "a=1\na=2\n", {{"a", "2"}}, true},
      {"line ends only", "\n\n\n", {}, true},
      {"nothing", "", {}, true},
      {"zero byte inside", "k=a\0b\n"s, {{"k", "a\0b"s}}, true},
      {"byte order of keys", "A=1\n10=2\n9=3\n", {{"10", "2"}, {"9", "3"}, {"A", "1"}}, true},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since the loop reports the same source lines for all
    // of them.
    SCOPED_TRACE(c.name);
    KeyValueMap kv;
    serde::FromBuf(c.text.data(), static_cast<int>(c.text.size()), kv);
    EXPECT_EQ(kv, c.parsed);
    if (!c.round_trip) continue;
    std::string written = serde::ToBuf(kv);
    KeyValueMap again;
    serde::FromBuf(written.data(), static_cast<int>(written.size()), again);
    EXPECT_EQ(again, c.parsed);
  }
}

// Keys come out in byte order, so "10" precedes "2". An empty key or one starting with # is
// written without "=" and value, as FromBuf would skip that line anyway.
TEST(Serde, ToBufWritesKeyOrderAndDropsValuesOfUnreadableKeys) {
  struct Case {
    KeyValueMap kv;
    std::string text;
  } cases[] = {
      {{{"#x", "5"}, {"", "7"}, {"k", "v"}}, "\n#x\nk=v\n"},
      {{{"2", "a"}, {"10", "b"}, {"A", "c"}}, "10=b\n2=a\nA=c\n"},
      {{{"k", ""}}, "k=\n"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serde::ToBuf(c.kv), c.text);

  // Parsing keeps what the buffer does not name.
  KeyValueMap kv{{"kept", "1"}, {"a", "old"}};
  std::string text = "a=new\n";
  serde::FromBuf(text.data(), static_cast<int>(text.size()), kv);
  EXPECT_EQ(kv, (KeyValueMap{{"a", "new"}, {"kept", "1"}}));
}

}  // namespace
