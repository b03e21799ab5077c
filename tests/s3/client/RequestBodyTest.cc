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
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 31 + i / 1000);
  const std::string path = dir.Write("data", content);
  // Ranges across the hashing pieces, at both ends and empty.
  const std::pair<uint64_t, uint64_t> ranges[] = {{0, content.size()}, {1, (1 << 20) + 1}, {content.size(), 0}};
  for (const auto& [offset, length] : ranges) {
    SCOPED_TRACE(offset);
    const std::string expected = content.substr(offset, length);
    RequestBody body = RequestBody::FromFile(path, offset, length);
    EXPECT_EQ(body.Size(), length);
    Outcome<std::string> hash = body.Sha256Hex();
    ASSERT_TRUE(hash.IsSuccess()) << hash.GetError().GetMessage();
    EXPECT_EQ(hash.GetResult(), Sha256Hex(expected));
    EXPECT_EQ(RequestBody::FromMemory(expected).Sha256Hex().GetResult(), Sha256Hex(expected));

    Outcome<RequestBody::Reader> opened = RequestBody::Reader::Open(body);
    ASSERT_TRUE(opened.IsSuccess());
    RequestBody::Reader& reader = opened.GetResult();
    std::string read;
    char piece[4096];
    for (int i = 0; i < 10000 && reader.Remaining() > 0; i++) {
      long long got = reader.Read(piece, sizeof piece);
      ASSERT_GT(got, 0);
      read.append(piece, static_cast<size_t>(got));
    }
    EXPECT_EQ(read, expected);
    EXPECT_EQ(reader.Read(piece, sizeof piece), 0);
    // Rewound, it gives the same bytes again.
    ASSERT_TRUE(reader.Seek(0));
    EXPECT_FALSE(reader.Seek(length + 1));
    EXPECT_EQ(reader.Remaining(), length);
  }
}

TEST(RequestBodyTest, AFileThatShrinksWhileItIsReadEndsTheBody) {
  TempDir dir;
  const std::string path = dir.Write("data", std::string(10000, 'x'));
  RequestBody body = RequestBody::FromFile(path, 0, 10000);
  Outcome<RequestBody::Reader> opened = RequestBody::Reader::Open(body);
  ASSERT_TRUE(opened.IsSuccess());
  dir.Write("data", std::string(100, 'x'));
  char piece[8192];
  RequestBody::Reader& reader = opened.GetResult();
  EXPECT_EQ(reader.Read(piece, sizeof piece), 100);
  EXPECT_EQ(reader.Read(piece, sizeof piece), -1);
  EXPECT_EQ(reader.error().GetExceptionName(), "IncompleteBody");
  EXPECT_FALSE(reader.error().ShouldRetry());
}

}  // namespace
}  // namespace aws
