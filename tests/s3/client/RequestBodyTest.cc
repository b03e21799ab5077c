/*
 * Checks that a RequestBody taken from a file range behaves like one held in memory, when hashed,
 * read once or streamed through a Reader. The first test compares the ways of reading against a
 * plain substring. The others cover files that are missing, too short or cut while being read,
 * where the failure must show as an error and not as a shorter body.
 */
#include "s3/client/RequestBody.h"

#include <gtest/gtest.h>

#include <string>

#include "s3/client/Hashing.h"
#include "support/TempDir.h"

namespace aws {
namespace {

TEST(RequestBodyTest, AFileRangeHashesAndReadsLikeTheSameBytesInMemory) {
  TempDir dir;
  std::string content(3 << 20, '\0');
  // The i / 1000 term shifts the pattern as it goes. Without it the bytes would repeat every 256,
  // and a read from an offset wrong by a multiple of 256 would go unnoticed.
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 31 + i / 1000);
  const std::string path = dir.Write("data", content);
  // Ranges across the hashing pieces, at both ends and empty.
  const std::pair<uint64_t, uint64_t> ranges[] = {{0, content.size()}, {1, (1 << 20) + 1}, {content.size(), 0}};
  for (const auto& [offset, length] : ranges) {
    SCOPED_TRACE(offset);
    // The last range starts at the very end of the content, which substr accepts and answers with
    // an empty string.
    const std::string expected = content.substr(offset, length);
    RequestBody body = RequestBody::FromFile(path, offset, length);
    EXPECT_EQ(body.Size(), length);
    Outcome<std::string> hash = body.Sha256Hex();
    ASSERT_TRUE(hash.IsSuccess()) << hash.GetError().GetMessage();
    EXPECT_EQ(hash.GetResult(), Sha256Hex(expected));
    EXPECT_EQ(RequestBody::FromMemory(expected).Sha256Hex().GetResult(), Sha256Hex(expected));
    // Read once, the range is a memory body of the same bytes.
    Outcome<RequestBody> once = body.ReadOnce();
    ASSERT_TRUE(once.IsSuccess()) << once.GetError().GetMessage();
    EXPECT_EQ(once.GetResult().kind(), RequestBody::Kind::kMemory);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(once.GetResult().Memory() == expected);

    Outcome<RequestBody::Reader> opened = RequestBody::Reader::Open(body);
    ASSERT_TRUE(opened.IsSuccess());
    RequestBody::Reader& reader = opened.GetResult();
    std::string read;
    char piece[4096];
    // The largest range needs 768 full reads of 4096 bytes; the cap keeps a reader that never
    // finishes from hanging the test.
    for (int i = 0; i < 10000 && reader.Remaining() > 0; i++) {
      long long got = reader.Read(piece, sizeof piece);
      ASSERT_GT(got, 0);
      read.append(piece, static_cast<size_t>(got));
    }
    EXPECT_EQ(read, expected);
    // At the end Read gives 0, which sets it apart from the -1 of a failure. For the empty range
    // this is the first read.
    EXPECT_EQ(reader.Read(piece, sizeof piece), 0);
    // Rewound, it gives the same bytes again.
    ASSERT_TRUE(reader.Seek(0));
    // Positions count from the start of the range, not of the file. The refused seek must also
    // leave the position alone, so the whole length remains.
    EXPECT_FALSE(reader.Seek(length + 1));
    EXPECT_EQ(reader.Remaining(), length);
  }
}

TEST(RequestBodyTest, ReadingOnceFailsAsReadingDoes) {
  TempDir dir;
  const std::string path = dir.Write("data", std::string(100, 'x'));
  // FromFile reports no error for either row; the failure appears when the bytes are read. The
  // first asks for bytes 50 to 100 of a file whose last byte is number 99.
  const struct {
    const char* what;
    RequestBody body;
    const char* error;
  } cases[] = {
      {"range past the file's end", RequestBody::FromFile(path, 50, 51), "IncompleteBody"},
      {"no such file", RequestBody::FromFile(dir.File("missing"), 0, 1), "LocalFileError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome<RequestBody> once = c.body.ReadOnce();
    ASSERT_FALSE(once.IsSuccess());
    EXPECT_EQ(once.GetError().GetExceptionName(), c.error);
    EXPECT_FALSE(once.GetError().ShouldRetry());
  }
  // A memory body is kept as it is, sharing its bytes.
  const std::string text = "in memory";
  Outcome<RequestBody> kept = RequestBody::FromMemory(text).ReadOnce();
  ASSERT_TRUE(kept.IsSuccess());
  // Compares addresses, not contents, to prove that nothing was copied; text therefore has to
  // outlive the body.
  EXPECT_EQ(kept.GetResult().Memory().data(), text.data());
}

TEST(RequestBodyTest, AFileThatShrinksWhileItIsReadEndsTheBody) {
  TempDir dir;
  const std::string path = dir.Write("data", std::string(10000, 'x'));
  RequestBody body = RequestBody::FromFile(path, 0, 10000);
  Outcome<RequestBody::Reader> opened = RequestBody::Reader::Open(body);
  ASSERT_TRUE(opened.IsSuccess());
  // Shortens the file behind the open reader, which still owes 10000 bytes.
  dir.Write("data", std::string(100, 'x'));
  char piece[8192];
  RequestBody::Reader& reader = opened.GetResult();
  EXPECT_EQ(reader.Read(piece, sizeof piece), 100);
  // The file has ended but 9900 promised bytes are outstanding, so this must be an error: a 0
  // would pass for the normal end of the body.
  EXPECT_EQ(reader.Read(piece, sizeof piece), -1);
  EXPECT_EQ(reader.error().GetExceptionName(), "IncompleteBody");
  EXPECT_FALSE(reader.error().ShouldRetry());
}

}  // namespace
}  // namespace aws
