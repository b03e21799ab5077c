// IoctlTk over a fake client module: the confinement of the opened path,
// the argument records of every request and the decoding of the replies,
// the texts of failures, and a handle whose path was refused. The libc port
// on a FIFO shows the open flags.
#include "namespace/IoctlTk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "namespace/FakeClientMountPort.h"
#include "namespace/MountTree.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The open test compares against this set for equality, so an extra or a missing flag fails it.
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW refuses a link
// that took the place of the last component after the path was resolved.
constexpr int kConfinedOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// `size` bytes of `fill` with `text` (no NUL added) written at `at`.
Bytes BytesWith(size_t size, uint8_t fill, size_t at, const std::string& text) {
  // The copy is unchecked, so `at` plus the length of `text` must not exceed `size`.
  Bytes bytes(size, fill);
  std::memcpy(bytes.data() + at, text.data(), text.size());
  return bytes;
}

// Writes in host byte order and through memcpy, since a record offset need not be aligned for T.
// Callers name T explicitly, because the type decides how many bytes of the record are
// overwritten; `at + sizeof(T)` must lie within `bytes`.
template <typename T>
void Put(Bytes& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(value));
}

// The counterpart of Put, used on the argument bytes that the fake port recorded.
template <typename T>
T Get(const Bytes& bytes, size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// A client mount of the whole file system at <tree>/mnt with a file, a
// directory, links in and out of it, and a directory outside it.
class IoctlTkTest : public testing::Test {
 protected:
  // "mntx" shares its first letters with the mount point and "outside" is reached through a link,
  // so both look close to the mount without being on it. The table lists mnt alone as a client
  // mount.
  IoctlTkTest() {
    file_ = tree_.File("mnt/dir/file");
    tree_.File("mntx/file");
    tree_.File("outside/file");
    tree_.Link("mnt/inner", tree_.At("mnt/dir"));
    tree_.Link("mnt/out", tree_.At("outside"));
    env_.port = &port_;
    env_.mounts_file = tree_.Table({MountTree::Line("/", tree_.At("mnt"))});
  }

  // env_ keeps a pointer to port_, so port_ is declared first and destroyed later. gtest builds a
  // new fixture for each test, which keeps replies and recorded calls from leaking between tests.
  MountTree tree_;
  FakeClientMountPort port_;
  ClientMountEnv env_;
  std::string file_;
};

// Walks a table of paths; an accepted one must reach the port in its resolved form, a refused one
// must not reach the port at all.
TEST_F(IoctlTkTest, OpensOnlyResolvedPathsBelowAClientMountPoint) {
  struct Case {
    const char* what;
    std::string path;
    std::string opened;  // the resolved path opened, "" when refused
    std::string reason;  // the end of the last error when refused
  };
  const std::string r = tree_.Root();
  // Resolution comes before the comparison with the mount point: mnt/dir/../../outside/file starts
  // with the mount's text but resolves to outside/file and is refused. For mntx/file a bare prefix
  // comparison with ".../mnt" would match, so the check has to respect the component boundary.
  const Case cases[] = {
      {"the mount point itself", r + "/mnt", r + "/mnt", ""},
      {"a file below it", r + "//mnt/dir//file", file_, ""},
      {"a link within the mount", r + "/mnt/inner/file", file_, ""},
      {"a link leading off the mount", r + "/mnt/out/file", "", "not below a client mount point"},
      {"'..' climbing out", r + "/mnt/dir/../../outside/file", "", "not below a client mount point"},
      {"a path on no client mount", r + "/outside/file", "", "not below a client mount point"},
      {"a name the mount point begins", r + "/mntx/file", "", "not below a client mount point"},
      {"a missing path", r + "/mnt/missing", "", std::strerror(ENOENT)},
      {"the empty path", "", "", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    // The fixture's port is shared by the cases, so its record is emptied to make the counts below
    // belong to this case.
    port_.calls.clear();
    {
      // The handle lives in a block of its own so that it is destroyed before the descriptor count
      // after the block is read.
      IoctlTk tk(c.path, env_);
      EXPECT_EQ(tk.IsOpen(), !c.opened.empty()) << c.what;
      if (c.opened.empty()) {
        // The message carries the path as the caller wrote it, not the resolved one, followed by
        // the reason.
        EXPECT_EQ(tk.LastError(), "Failed to open " + c.path + ": " + c.reason) << c.what;
        EXPECT_TRUE(port_.calls.empty()) << c.what;
        // Leaves the whole iteration, the descriptor count included; a refused path opened nothing
        // that could be left over.
        continue;
      }
      EXPECT_EQ(tk.LastError(), "") << c.what;
      auto opens = port_.CallsOf("open");
      // An ASSERT rather than an EXPECT, because the next lines index the first element.
      ASSERT_EQ(opens.size(), 1u) << c.what;
      EXPECT_EQ(opens[0].path, c.opened) << c.what;
      EXPECT_EQ(opens[0].flags, kConfinedOpenFlags) << c.what;
    }
    EXPECT_EQ(port_.OpenCount(), 0u) << c.what << ": the descriptor outlived the handle";
  }
}

// Covers the two ways a handle ends up closed: the path does not resolve, so the port sees no
// call, or it resolves and the port's open fails, so the port sees one.
TEST_F(IoctlTkTest, AHandleThatIsNotOpenFailsEveryOperationWithoutTheModule) {
  const std::string missing = tree_.At("mnt/missing");
  // Keyed by the resolved path, which is what the handle passes to the port.
  port_.FailOpen(file_, EACCES);
  struct Case {
    std::string path;
    std::string error;
    size_t opens;
  };
  for (const Case& c : {Case{missing, "Failed to open " + missing + ": " + std::strerror(ENOENT), 0},
                        Case{file_, "Failed to open " + file_ + ": " + std::strerror(EACCES), 1}}) {
    port_.calls.clear();
    IoctlTk tk(c.path, env_);
    EXPECT_FALSE(tk.IsOpen());
    EXPECT_EQ(tk.Descriptor(), -1);
    EntryInfo info;
    std::string text;
    unsigned a = 0, b = 0;
    unsigned short s = 0;
    lorm_ioctl_get_stripe_osd_arg_v2 osd{};
    // Starts nonzero so that the zero expected after the failed getInodeID shows that the call
    // clears its result even without an open descriptor.
    unsigned long inode = 7;
    bool on = false;
    EXPECT_FALSE(tk.GetEntryInfo(info));
    EXPECT_FALSE(tk.getMountID(&text));
    EXPECT_FALSE(tk.getCfgFile(&text));
    EXPECT_FALSE(tk.getRuntimeCfgFile(&text));
    EXPECT_FALSE(tk.testIsLorm());
    EXPECT_FALSE(tk.getStripeInfo(&a, &b, &s));
    EXPECT_FALSE(tk.getStripeOsd(1, osd));
    EXPECT_FALSE(tk.mkFileWithStripeHints("f", 1, 2, 3));
    EXPECT_FALSE(tk.getInodeID("id", inode));
    EXPECT_EQ(inode, 0u);
    EXPECT_FALSE(tk.SetDirCasefold(true));
    EXPECT_FALSE(tk.GetDirCasefold(on));
    // After the whole series of failed operations the text is still the one from the open; none of
    // them may replace it with an error of its own.
    EXPECT_EQ(tk.LastError(), c.error);
    // Counts calls of any kind, so an ioctl issued on descriptor -1 would raise the number above
    // the expected opens.
    EXPECT_EQ(port_.calls.size(), c.opens) << c.path;
  }
}

TEST_F(IoctlTkTest, EntryInformationIsDecodedFromItsRecord) {
  // Owner, a NUL-terminated parent id, an entry id filling all 27 bytes,
  // two bytes the client leaves as they are, type and flags.
  Bytes reply(68, 0xEE);
  Put<uint32_t>(reply, 0, 0x01020304);
  // Copies eight bytes, the inner NUL and "junk" included, into the field at 4 to 30. The decoder
  // must stop at the NUL: reading on would add "junk" and the 0xEE filler to the id.
  std::memcpy(reply.data() + 4, "P-1\0junk", 8);
  // Fills bytes 31 to 57, and byte 58 is 0xEE, not NUL. A decoder that looked for a terminator
  // would run past the field, so the length has to be capped at 27.
  std::memset(reply.data() + 31, 'e', 27);
  Put<uint32_t>(reply, 60, EntryInfo::kTypeRegular);
  Put<uint32_t>(reply, 64, EntryInfo::kFlagMirrored | EntryInfo::kFlagU);
  port_.Answer(file_, kLormIocGetEntryInfo, reply);

  IoctlTk tk(file_, env_);
  EntryInfo info;
  // The record has no file name, so a leftover from an earlier use of the same object must be
  // cleared by the call.
  info.file_name = "stale";
  ASSERT_TRUE(tk.GetEntryInfo(info)) << tk.LastError();
  EXPECT_EQ(info.owner_id, 0x01020304u);
  EXPECT_EQ(info.parent_entry_id, "P-1");
  EXPECT_EQ(info.entry_id, std::string(27, 'e'));
  EXPECT_EQ(info.file_name, "");
  EXPECT_EQ(info.entry_type, EntryInfo::kTypeRegular);
  EXPECT_EQ(info.feature_flags, EntryInfo::kFlagMirrored | EntryInfo::kFlagU);
  auto ioctls = port_.CallsOf("ioctl");
  ASSERT_EQ(ioctls.size(), 1u);
  // The request number is written out instead of using the constant, so a change in the record's
  // layout shows here. Its size bits hold 0x44, which is 68, and the fake port copies that many
  // bytes of the argument.
  EXPECT_EQ(ioctls[0].request, 0x8044661Fu);
  EXPECT_EQ(ioctls[0].input.size(), 68u);
}

TEST_F(IoctlTkTest, TextRepliesEndAtTheirNulOrTheirField) {
  struct Case {
    const char* what;
    unsigned long request;
    Bytes reply;
    // A pointer to member lets one loop drive the three readers, which share this signature.
    bool (IoctlTk::*read)(std::string*);
    std::string text;
  };
  // The full replies hold no NUL at all. The mount id then yields its 256 bytes, while a config
  // reply of 4100 yields 4096: the last four bytes belong to the size field and must not end up in
  // the text.
  const Case cases[] = {
      {"mount id", 0x81006618, BytesWith(256, 0, 0, "mount-7\0rest"), &IoctlTk::getMountID, "mount-7"},
      {"full mount id", 0x81006618, Bytes(256, 'm'), &IoctlTk::getMountID, std::string(256, 'm')},
      {"config file", 0x90046614, BytesWith(4100, 0, 0, "/etc/lorm/client.conf"), &IoctlTk::getCfgFile,
       "/etc/lorm/client.conf"},
      {"full config file", 0x90046614, Bytes(4100, 'c'), &IoctlTk::getCfgFile, std::string(4096, 'c')},
      {"run-time config file", 0x90046617, BytesWith(4100, 0, 0, "/run/lorm/rt.conf"), &IoctlTk::getRuntimeCfgFile,
       "/run/lorm/rt.conf"},
  };
  for (const Case& c : cases) {
    port_.calls.clear();
    port_.Answer(file_, c.request, c.reply);
    IoctlTk tk(file_, env_);
    std::string text = "before";
    // The inner parentheses are needed, since a call binds tighter than `.*`.
    ASSERT_TRUE((tk.*c.read)(&text)) << c.what << ": " << tk.LastError();
    EXPECT_EQ(text, c.text) << c.what;
    auto ioctls = port_.CallsOf("ioctl");
    ASSERT_EQ(ioctls.size(), 1u) << c.what;
    EXPECT_EQ(ioctls[0].request, c.request) << c.what;
    // The configuration records tell the client the size of their buffer.
    if (c.reply.size() == 4100) {
      // The port records the argument before it copies the reply over it, so this is the size as
      // sent and not a byte of the answer.
      EXPECT_EQ(Get<uint32_t>(ioctls[0].input, 4096), 4096u) << c.what;
    }
  }
}

TEST_F(IoctlTkTest, TheIdentityTestWantsExactlyTheMagic) {
  struct Case {
    std::string answer;
    bool lorm;
  };
  // The near misses differ in the last character, in case or in order. The all-NUL answer needs
  // its explicit length, as a string built from the bare literal would be empty.
  for (const Case& c : {Case{"_LoRM_", true}, Case{"_LoRM!", false}, Case{"_lorm_", false},
                        Case{std::string("\0\0\0\0\0\0", 6), false}, Case{"LoRM__", false}}) {
    port_.Answer(file_, 0x80066616, Bytes(c.answer.begin(), c.answer.end()));
    IoctlTk tk(file_, env_);
    // Cleared so that the EPROTO checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(tk.testIsLorm(), c.lorm) << c.answer;
    // The ioctl itself succeeded here; EPROTO is set by the comparison of the answer, and both
    // errno and the error text must report it.
    EXPECT_EQ(tk.LastError(), c.lorm ? "" : std::strerror(EPROTO)) << c.answer;
    if (!c.lorm) {
      EXPECT_EQ(errno, EPROTO);
    }
  }
}

TEST_F(IoctlTkTest, StripeRequestsCarryAndReturnTheirRecords) {
  // Bytes 10 to 15 stay 0xEE, so a read of the 16-bit value at offset 8 that took four bytes would
  // not give 3.
  Bytes info(16, 0xEE);
  Put<uint32_t>(info, 0, 4u << 20);
  Put<uint32_t>(info, 4, 8);
  Put<uint16_t>(info, 8, 3);
  port_.Answer(file_, 0x80106619, info);
  Bytes osd_reply(536, 0);
  Put<uint32_t>(osd_reply, 0, 5);
  Put<uint32_t>(osd_reply, 4, 0xA1B2C3D4);
  // Marks the last byte of the 536-byte record, so a copy that stops short is noticed.
  Put<uint8_t>(osd_reply, 535, 0x5A);
  port_.Answer(file_, 0x8218661A, osd_reply);
  Bytes inode_reply(40, 0);
  Put<uint64_t>(inode_reply, 32, 0x1122334455667788ull);
  port_.Answer(file_, 0x8028661E, inode_reply);
  // An empty reply is still an answer: the port returns 0 and leaves the argument as it was.
  port_.Answer(file_, 0x4018661B, {});

  IoctlTk tk(file_, env_);
  unsigned a = 0, b = 0;
  unsigned short c = 0;
  ASSERT_TRUE(tk.getStripeInfo(&a, &b, &c));
  EXPECT_EQ(a, 4u << 20);
  EXPECT_EQ(b, 8u);
  EXPECT_EQ(c, 3u);

  lorm_ioctl_get_stripe_osd_arg_v2 osd;
  // Dirties the caller's record first; any 0xAB found in the sent bytes would mean that the old
  // contents went to the module.
  std::memset(&osd, 0xAB, sizeof(osd));
  ASSERT_TRUE(tk.getStripeOsd(5, osd));
  Bytes sent_osd = port_.calls.back().input;
  Bytes expected_osd(536, 0);
  Put<uint32_t>(expected_osd, 0, 5);
  EXPECT_EQ(sent_osd, expected_osd) << "the record is zeroed before its index is set";
  EXPECT_EQ(std::memcmp(&osd, osd_reply.data(), sizeof(osd)), 0);

  ASSERT_TRUE(tk.mkFileWithStripeHints("file.dat", 11, 22, 33));
  // A reference into the port's call list, which the next recorded call may reallocate. The checks
  // on it therefore come before getInodeID is called.
  const FakeClientMountPort::Call& mk = port_.calls.back();
  EXPECT_EQ(mk.input.size(), 24u);
  EXPECT_EQ(mk.name, "file.dat");
  // The three numbers follow the eight-byte file name pointer at offsets 8, 12 and 16.
  EXPECT_EQ(Get<uint32_t>(mk.input, 8), 11u);
  EXPECT_EQ(Get<uint32_t>(mk.input, 12), 22u);
  EXPECT_EQ(Get<uint32_t>(mk.input, 16), 33u);

  unsigned long inode = 0;
  const std::string long_id = "0123456789abcdefghijKLMNOPQRSTUV";
  ASSERT_TRUE(tk.getInodeID(long_id, inode));
  EXPECT_EQ(inode, 0x1122334455667788ull);
  Bytes sent_id = port_.calls.back().input;
  // The 32-character id is cut to 26 so that the 27-byte field keeps a terminating NUL: the module
  // receives the text up to "P" and then a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent_id.data()), 27), long_id.substr(0, 26) + '\0');
  ASSERT_TRUE(tk.getInodeID("short", inode));
  sent_id = port_.calls.back().input;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent_id.data()), 6), std::string("short\0", 6));
}

TEST_F(IoctlTkTest, CaseFoldingChangesOnlyItsFlag) {
  struct Case {
    int flags;
    bool on;
    int written;
  };
  // Setting turns 0x10 into 0x10 | 0x40000000 = 0x40000010, and clearing brings it back to 0x10,
  // so unrelated bits survive. In the last two cases the flag already has the wanted state, and
  // the same value is still written.
  const Case cases[] = {
      {0x10, true, 0x40000010},
      {0x40000010, false, 0x10},
      {0x40000000, true, 0x40000000},
      {0, false, 0},
  };
  for (const Case& c : cases) {
    port_.calls.clear();
    Bytes flags(sizeof(int));
    Put<int>(flags, 0, c.flags);
    port_.Answer(file_, FS_IOC_GETFLAGS, flags);
    port_.Answer(file_, FS_IOC_SETFLAGS, {});
    IoctlTk tk(file_, env_);
    bool on = !c.on;
    ASSERT_TRUE(tk.GetDirCasefold(on));
    EXPECT_EQ(on, (c.flags & 0x40000000) != 0);
    ASSERT_TRUE(tk.SetDirCasefold(c.on)) << tk.LastError();
    // SetDirCasefold reads the flags and then writes them, so the last recorded call is the write.
    const FakeClientMountPort::Call& set = port_.calls.back();
    ASSERT_EQ(set.request, static_cast<unsigned long>(FS_IOC_SETFLAGS));
    EXPECT_EQ(Get<int>(set.input, 0), c.written) << std::hex << c.flags;
  }
}

TEST_F(IoctlTkTest, AFailedRequestLeavesTheSystemsText) {
  struct Case {
    const char* what;
    unsigned long request;
    int err;
    // Wraps the differing signatures; the handle is passed in because each case gets a fresh one.
    std::function<bool(IoctlTk&)> call;
    std::string prefix;
  };
  std::string text;
  unsigned a = 0, b = 0;
  unsigned short s = 0;
  EntryInfo info;
  bool on = false;
  // Setting case folding makes two requests, so its error text needs a prefix that tells which one
  // failed; the others make do with the system's text. The stripe-OSD request is tested separately
  // below, because it leaves the last error untouched.
  const Case cases[] = {
      {"entry information", kLormIocGetEntryInfo, ENOTTY, [&](IoctlTk& tk) { return tk.GetEntryInfo(info); }, ""},
      {"mount id", kLormIocGetMountId, EIO, [&](IoctlTk& tk) { return tk.getMountID(&text); }, ""},
      {"config file", kLormIocGetCfgFile, EFAULT, [&](IoctlTk& tk) { return tk.getCfgFile(&text); }, ""},
      {"run-time config file", kLormIocGetRuntimeCfgFile, ENOENT,
       [&](IoctlTk& tk) { return tk.getRuntimeCfgFile(&text); }, ""},
      {"identity", kLormIocTestIsLorm, ENOTTY, [&](IoctlTk& tk) { return tk.testIsLorm(); }, ""},
      {"stripe information", kLormIocGetStripeInfo, EINVAL,
       [&](IoctlTk& tk) { return tk.getStripeInfo(&a, &b, &s); }, ""},
      {"make file", kLormIocMkFileStripeHints, EEXIST,
       [&](IoctlTk& tk) { return tk.mkFileWithStripeHints("f", 1, 2, 3); }, ""},
      {"inode id", kLormIocGetInodeId, ENOENT,
       [&](IoctlTk& tk) {
         unsigned long inode = 9;
         bool ok = tk.getInodeID("id", inode);
         EXPECT_EQ(inode, 0u);
         return ok;
       },
       ""},
      {"read case folding", FS_IOC_GETFLAGS, ENOTTY, [&](IoctlTk& tk) { return tk.GetDirCasefold(on); }, ""},
      {"set case folding, read", FS_IOC_GETFLAGS, EACCES, [&](IoctlTk& tk) { return tk.SetDirCasefold(true); },
       "Failed to get flags: "},
  };
  for (const Case& c : cases) {
    // Replaces an earlier answer for the same path and request, which lets the last two cases
    // share FS_IOC_GETFLAGS with different errors.
    port_.Fail(file_, c.request, c.err);
    IoctlTk tk(file_, env_);
    EXPECT_FALSE(c.call(tk)) << c.what;
    EXPECT_EQ(tk.LastError(), c.prefix + std::strerror(c.err)) << c.what;
  }

  Bytes flags(sizeof(int), 0);
  // Overwrites the failure left by the loop, so the read succeeds and the write is what fails.
  port_.Answer(file_, FS_IOC_GETFLAGS, flags);
  port_.Fail(file_, FS_IOC_SETFLAGS, EPERM);
  port_.Fail(file_, kLormIocGetStripeOsd, EIO);
  IoctlTk tk(file_, env_);
  EXPECT_FALSE(tk.SetDirCasefold(false));
  EXPECT_EQ(tk.LastError(), std::string("Failed to set flags: ") + std::strerror(EPERM));
  lorm_ioctl_get_stripe_osd_arg_v2 osd{};
  EXPECT_FALSE(tk.getStripeOsd(2, osd));
  EXPECT_EQ(tk.LastError(), std::string("Failed to set flags: ") + std::strerror(EPERM))
      << "a failed stripe-OSD request keeps the last error";
}

// The environment's port is left at its default here, so the open and the ioctl reach a real FIFO
// instead of the fake.
TEST(IoctlTkLibcTest, AFifoOnTheMountOpensWithoutBlockingAndIsNoClientEntry) {
  MountTree tree;
  tree.Dir("mnt");
  const std::string fifo = tree.At("mnt/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ClientMountEnv env;
  env.mounts_file = tree.Table({MountTree::Line("/", tree.At("mnt"))});

  // A blocking open would wait for a writer; the bound gives it one so the
  // test ends either way.
  auto opened = std::async(std::launch::async, [&] { return std::make_unique<IoctlTk>(fifo, env); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening for writing releases a reader that is waiting. With O_NONBLOCK this open fails
    // instead of hanging when no reader is there, hence the check before close.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Must finish before the test returns: the future from std::async waits in its destructor and
    // would hang on a blocked open.
    opened.wait();
    if (writer >= 0) close(writer);
    FAIL() << "opening the FIFO blocked";
  }
  std::unique_ptr<IoctlTk> tk = opened.get();
  ASSERT_TRUE(tk->IsOpen()) << tk->LastError();
  // Close-on-exec is a descriptor flag and O_NONBLOCK a status flag, so they are read with
  // different fcntl commands.
  EXPECT_NE(fcntl(tk->Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(tk->Descriptor(), F_GETFL) & O_NONBLOCK, 0);
  EntryInfo info;
  EXPECT_FALSE(tk->GetEntryInfo(info));
  EXPECT_EQ(tk->LastError(), std::strerror(ENOTTY));
}

}  // namespace
