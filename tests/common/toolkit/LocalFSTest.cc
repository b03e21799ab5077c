/*
 * Exercises LocalFS on real files in a temporary directory: positioned writes, directory listing,
 * truncation, and the three extended attributes that hold a chunk's eof, block size and start
 * index. The base fixture captures the log, so a test can check the result together with the
 * presence or absence of a log line; a derived one adds a chunk file and attribute access that
 * bypasses LocalFS. Failures are reported in different ways, and the tests pin each: Write returns
 * a negative errno, truncating and loading give a positive one, ReadDir and SaveChunkEcInfo return
 * false.
 */
#include "common/toolkit/LocalFS.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/toolkit/LogCapture.h"
#include "support/TempDir.h"

namespace {

// An open descriptor closed at the end of the scope.
class Fd {
 public:
  // Takes ownership, so nothing else may close the descriptor. A negative value from a failed open
  // is accepted and left alone by the destructor.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // Two owners would close the same number twice, and the second close could hit a descriptor
  // opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class LocalFSTest : public testing::Test {
 protected:
  // LogCapture keeps its file in a TempDir of its own, so the log does not turn up when ReadDir
  // lists dir_.
  LogCapture log_;
  TempDir dir_;
};

TEST_F(LocalFSTest, WriteAtOffsets) {
  std::string path = dir_.Write("chunk", "0123456789");
  Fd fd(open(path.c_str(), O_WRONLY));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(LocalFS::Write(fd.get(), "", 0, 3), 0);
  EXPECT_EQ(LocalFS::Write(fd.get(), "abc", 3, 4), 3);
  // The file is 10 bytes long, so writing at offset 12 leaves bytes 10 and 11 as a gap that reads
  // as zeros, and the size becomes 14.
  EXPECT_EQ(LocalFS::Write(fd.get(), "XY", 2, 12), 2);
  EXPECT_EQ(ReadWholeFile(path), std::string("0123abc789\0\0XY", 14));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(LocalFSTest, WriteFailures) {
  EXPECT_EQ(LocalFS::Write(-1, "hello", 5, 0), -EBADF);
  EXPECT_EQ(log_.Find("WARN", "Failed to write done=0 left=5 err=9").size(), 1u);

  // Direct I/O needs aligned buffers; an unaligned one is an expected case
  // that callers retry without direct I/O, so it is only a debug line.
  std::string path = dir_.File("direct");
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0644));
  if (fd.get() < 0) GTEST_SKIP() << "no direct I/O here: " << strerror(errno);
  void* aligned = nullptr;
  ASSERT_EQ(posix_memalign(&aligned, 4096, 8192), 0);
  std::unique_ptr<void, decltype(&free)> holder(aligned, free);
  std::memset(aligned, 'a', 8192);
  // One byte past an aligned address, with length and offset still multiples of 4096, so only the
  // buffer can be the cause of EINVAL.
  EXPECT_EQ(LocalFS::Write(fd.get(), static_cast<char*>(aligned) + 1, 4096, 0), -EINVAL);
  auto lines = log_.Lines();
  // The first line is the warning left by the write on descriptor -1 above.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[DBG] ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("direct write with unaligned io done=0 left=4096"), std::string::npos) << lines[1];
  // The aligned write goes through.
  EXPECT_EQ(LocalFS::Write(fd.get(), static_cast<char*>(aligned), 4096, 0), 4096);
}

TEST_F(LocalFSTest, ReadDir) {
  std::list<std::string> names{"kept"};
  std::filesystem::create_directory(dir_.File("empty"));
  // An empty directory adds nothing, which shows that ReadDir keeps what the list already held and
  // leaves out "." and "..".
  EXPECT_TRUE(LocalFS::ReadDir(dir_.File("empty"), &names));
  EXPECT_EQ(names, std::list<std::string>{"kept"});

  dir_.Write("a", "");
  dir_.Write("b\nc", "");
  std::filesystem::create_directory(dir_.File("sub"));
  names.clear();
  EXPECT_TRUE(LocalFS::ReadDir(dir_.Path(), &names));
  // The order of directory entries is not defined, so the names are sorted before comparing.
  names.sort();
  EXPECT_EQ(names, (std::list<std::string>{"a", "b\nc", "empty", "sub"}));
  EXPECT_TRUE(log_.Lines().empty());

  names.clear();
  EXPECT_FALSE(LocalFS::ReadDir(dir_.File("missing"), &names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(log_.Find("WARN", "Failed to opendir " + dir_.File("missing") + " err=2").size(), 1u);
}

TEST_F(LocalFSTest, Truncation) {
  std::string path = dir_.Write("chunk", "0123456789");
  Fd dir_fd(open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(dir_fd.get(), 0);
  EXPECT_EQ(LocalFS::TruncateAt(dir_fd.get(), "chunk", 4), 0);
  EXPECT_EQ(ReadWholeFile(path), "0123");
  EXPECT_EQ(LocalFS::TruncateAt(dir_fd.get(), "missing", 4), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
  EXPECT_EQ(LocalFS::TruncateAt(dir_fd.get(), ".", 0), EISDIR);

  Fd fd(open(path.c_str(), O_WRONLY));
  // Truncate also lengthens: the file had 4 bytes, and the two added ones read as zeros.
  EXPECT_EQ(LocalFS::Truncate(fd.get(), 6), 0);
  EXPECT_EQ(ReadWholeFile(path), std::string("0123\0\0", 6));
  EXPECT_EQ(LocalFS::Truncate(-1, 0), EBADF);
  EXPECT_TRUE(log_.Lines().empty());
}

// Chunk files whose attributes the tests set and read directly.
class ChunkEcInfoTest : public LocalFSTest {
 protected:
  // Probes with a throwaway attribute, since some file systems take no user attributes; skipping
  // in SetUp keeps the test body from running. The probe is removed so that the file starts
  // without it.
  void SetUp() override {
    path_ = dir_.Write("chunk", "data");
    if (setxattr(path_.c_str(), "user.lorm.probe", "x", 1, 0) != 0)
      GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
    removexattr(path_.c_str(), "user.lorm.probe");
  }

  void SetRaw(const char* name, const std::string& value) {
    ASSERT_EQ(setxattr(path_.c_str(), name, value.data(), value.size(), 0), 0) << name;
  }
  std::string GetRaw(const char* name) {
    char buffer[64];
    ssize_t length = getxattr(path_.c_str(), name, buffer, sizeof(buffer));
    return length < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(length));
  }
  // Copies the value as it lies in memory. The type argument sets the width: Bytes<uint32_t>(2)
  // has four bytes, Bytes<uint64_t>(2) has eight.
  template <typename T>
  static std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
  }

  std::string path_;
};

TEST_F(ChunkEcInfoTest, SaveThenLoadBothForms) {
  struct Values {
    int64_t eof;
    int64_t block_size;
    uint32_t start_index;
  };
  const Values cases[] = {{4096, 1 << 20, 3}, {0, 0, 0}, {-1, INT64_MAX, UINT32_MAX}, {INT64_MIN, 1, 1}};
  // The descriptor is read-only, and saving attributes through it must still work.
  Fd fd(open(path_.c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  for (const auto& v : cases) {
    SCOPED_TRACE(v.eof);
    ASSERT_TRUE(LocalFS::SaveChunkEcInfo(path_, v.eof, v.block_size, v.start_index));
    // Host byte order, fixed widths: storage servers read the same bytes.
    EXPECT_EQ(GetRaw("user.lorm.eof"), Bytes(v.eof));
    EXPECT_EQ(GetRaw("user.lorm.blocksize"), Bytes(v.block_size));
    EXPECT_EQ(GetRaw("user.lorm.startindex"), Bytes(v.start_index));

    // 7 occurs in none of the cases, so an output left unset would show.
    int64_t eof = 7, block_size = 7;
    uint32_t start_index = 7;
    EXPECT_EQ(LocalFS::LoadChunkEcInfo(path_, eof, block_size, start_index), std::make_pair(0, std::string()));
    EXPECT_EQ(eof, v.eof);
    EXPECT_EQ(block_size, v.block_size);
    EXPECT_EQ(start_index, v.start_index);

    // Changed values prove that the descriptor form really writes. The signed shifts cannot
    // overflow, as no case has an eof of INT64_MAX or a block size of INT64_MIN; UINT32_MAX + 1
    // wraps to 0.
    ASSERT_TRUE(LocalFS::SaveChunkEcInfo(fd.get(), v.eof + 1, v.block_size - 1, v.start_index + 1));
    EXPECT_EQ(LocalFS::LoadChunkEcInfo(fd.get(), eof, block_size, start_index), 0);
    EXPECT_EQ(eof, v.eof + 1);
    EXPECT_EQ(block_size, v.block_size - 1);
    EXPECT_EQ(start_index, v.start_index + 1);
  }
}

TEST_F(ChunkEcInfoTest, LoadNamesTheAttributeThatFailed) {
  struct Case {
    const char* name;
    std::string eof, start_index, block_size;  // "" leaves the attribute out
    int error;
    const char* failed;
  };
  const std::string eof8 = Bytes<int64_t>(100), index4 = Bytes<uint32_t>(2), block8 = Bytes<int64_t>(512);
  // With all attributes absent, eof is the one named. The other rows break a single attribute. A
  // wrong width is EINVAL whether the value is too short or too long.
  const Case cases[] = {
      {"none", "", "", "", ENODATA, "user.lorm.eof"},
      {"no start index", eof8, "", block8, ENODATA, "user.lorm.startindex"},
      {"no block size", eof8, index4, "", ENODATA, "user.lorm.blocksize"},
      {"short eof", Bytes<uint32_t>(100), index4, block8, EINVAL, "user.lorm.eof"},
      {"start index of eight bytes", eof8, Bytes<uint64_t>(2), block8, EINVAL, "user.lorm.startindex"},
      {"short start index", eof8, std::string("\x02", 1), block8, EINVAL, "user.lorm.startindex"},
      {"long block size", eof8, index4, block8 + "x", EINVAL, "user.lorm.blocksize"},
      {"very long block size", eof8, index4, std::string(40, 'z'), EINVAL, "user.lorm.blocksize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write(std::string("chunk-") + c.name, "");
    // An empty value counts as success without setting anything, which is how a row leaves an
    // attribute out.
    auto set = [&path](const char* name, const std::string& value) {
      return value.empty() || setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
    };
    ASSERT_TRUE(set("user.lorm.eof", c.eof) && set("user.lorm.startindex", c.start_index) &&
                set("user.lorm.blocksize", c.block_size));

    int64_t eof = 7, block_size = 7;
    uint32_t start_index = 7;
    EXPECT_EQ(LocalFS::LoadChunkEcInfo(path, eof, block_size, start_index), std::make_pair(c.error, std::string(c.failed)));
    Fd fd(open(path.c_str(), O_RDONLY));
    EXPECT_EQ(LocalFS::LoadChunkEcInfo(fd.get(), eof, block_size, start_index), c.error);
    // A value of the wrong width never lands in its output.
    if (c.error == EINVAL) {
      std::string failed = c.failed;
      if (failed == "user.lorm.startindex") {
        EXPECT_EQ(start_index, 7u);
      } else if (failed == "user.lorm.blocksize") {
        EXPECT_EQ(block_size, 7);
      }
    }
  }
}

TEST_F(ChunkEcInfoTest, SaveFailures) {
  std::string missing = dir_.File("missing");
  // Cleared so that an ENOENT left by an earlier call cannot satisfy the check.
  errno = 0;
  EXPECT_FALSE(LocalFS::SaveChunkEcInfo(missing, 1, 2, 3));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(LocalFS::SaveChunkEcInfo(-1, 1, 2, 3));
  EXPECT_EQ(errno, EBADF);
  int64_t eof = 0, block_size = 0;
  uint32_t start_index = 0;
  EXPECT_EQ(LocalFS::LoadChunkEcInfo(missing, eof, block_size, start_index),
            std::make_pair(ENOENT, std::string("user.lorm.eof")));
}

}  // namespace
