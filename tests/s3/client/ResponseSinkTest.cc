#include "s3/client/ResponseSink.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace aws {
namespace response_sink_test {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(ResponseSinkTest, FinishedWindowsAreThoseWhoseLastByteTheWriteWrote) {
  struct Case {
    const char* name;
    uint64_t sink_start;
    uint64_t begin;
    uint64_t end;
    FileRange finished;
  };
  const uint64_t w = kMiB;
  const Case cases[] = {
      {"inside one window", 0, 16 << 10, 32 << 10, {}},
      {"up to the last byte before a boundary", 0, w - 100, w - 1, {}},
      {"ending on a boundary", 0, w - (16 << 10), w, {0, w}},
      {"the whole window at once", 0, 0, w, {0, w}},
      {"starting on a boundary, ending inside", 0, w, w + 10, {}},
      {"across a boundary", 0, w - 10, w + 10, {0, w}},
      {"across several boundaries", 0, w / 2, 3 * w + 1, {0, 3 * w}},
      {"a sink that starts inside a window", w + 300, 2 * w - 5, 2 * w + 5, {w + 300, 2 * w}},
      {"a sink that starts on a boundary", 2 * w, 3 * w - 1, 3 * w, {2 * w, 3 * w}},
      {"an empty write on a boundary", 0, w, w, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FinishedWindows(c.sink_start, c.begin, c.end, w), c.finished);
  }
  EXPECT_EQ(FinishedWindows(0, 0, 10 * w, 0), FileRange{});
}

// The dirty pages of a file range as the page cache counts them (the
// cachestat system call, whose number every architecture but alpha
// shares); nullopt where the kernel has no such call.
std::optional<uint64_t> DirtyPages(int fd, uint64_t offset, uint64_t length) {
#if defined(__linux__) && !defined(__alpha__)
  struct Range {
    uint64_t offset;
    uint64_t length;
  } range{offset, length};
  struct Counts {
    uint64_t cache;
    uint64_t dirty;
    uint64_t writeback;
    uint64_t evicted;
    uint64_t recently_evicted;
  } counts{};
  constexpr long kCachestat = 451;
  if (syscall(kCachestat, fd, &range, &counts, 0) == 0) return counts.dirty;
#endif
  (void)fd;
  (void)offset;
  (void)length;
  return std::nullopt;
}

// Writes `body` through `sink` in pieces of 16 KiB, as the transport hands
// a body over.
void WriteInPieces(const ResponseSink& sink, const std::string& body) {
  for (size_t at = 0; at < body.size(); at += 16 << 10) {
    S3Error error;
    ASSERT_TRUE(sink.Write(at, body.data() + at, std::min<size_t>(16 << 10, body.size() - at), error))
        << error.GetMessage();
  }
}

TEST(ResponseSinkTest, WriteBackSinksLandTheirBytesAndStartEveryFinishedWindow) {
  TempDir dir;
  // From 300 bytes into the file over 3.5 windows: the first window is
  // clipped at the sink's start, the last half window is not finished.
  const uint64_t start = 300;
  std::string body(3 * kMiB + kMiB / 2 - start, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);

  const std::string plain_path = dir.Write("plain", std::string(start, '#'));
  const std::string early_path = dir.Write("early", std::string(start, '#'));
  int plain = open(plain_path.c_str(), O_RDWR | O_CLOEXEC);
  int early = open(early_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_GE(early, 0);
  WriteInPieces(ResponseSink::ToFile(plain, start), body);
  WriteInPieces(ResponseSink::ToFile(early, start, ResponseSink::WriteBack::kAsTheyLand), body);
  const std::optional<uint64_t> plain_dirty = DirtyPages(plain, 0, 3 * kMiB);
  const std::optional<uint64_t> early_dirty = DirtyPages(early, 0, 3 * kMiB);
  close(plain);
  close(early);

  EXPECT_TRUE(ReadWholeFile(early_path) == std::string(start, '#') + body);
  EXPECT_TRUE(ReadWholeFile(plain_path) == std::string(start, '#') + body);
  // Only a file system that keeps written pages dirty until their
  // writeback, and a kernel that counts them, can tell whether writes were
  // started early.
  if (!plain_dirty || *plain_dirty == 0) GTEST_SKIP() << "the page cache shows no dirty pages here";
  EXPECT_EQ(early_dirty, std::optional<uint64_t>(0)) << "of the three finished windows";
}

}  // namespace
}  // namespace response_sink_test
}  // namespace aws
