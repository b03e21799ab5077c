// The storage-server disk helpers over temporary directories: creating
// paths (both forms) and the hash tree, removing chains and trees, the
// filtered readers, capacity through a fake statfs and effective user, the
// override files, and mount lookup over fixture tables.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/toolkit/NamedException.h"
#include "storage/StorageTk.h"
#include "support/TempDir.h"

namespace {

using storage::Mount;
using storage::StorageTk;
using storage::StorageTkOps;

// Uses stat, so a symbolic link to a directory counts as one; a missing path, or any other failure
// of stat, gives false.
bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a link counts as present even when its target is gone. The removal tests need
// this to see the link itself and not what it points to.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the file
// type. Call it on existing paths only: a failed stat is not reported to the caller.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Only the last level gets `mode`. chmod sets it exactly, whatever the umask, while levels made on
// the way keep the mode that create_directories and the umask give them.
void MakeDirs(const std::string& path, unsigned mode = 0755) {
  std::filesystem::create_directories(path);
  chmod(path.c_str(), mode);
}

// Each row runs twice, once per form of the call, and each run gets its own temporary directory
// because the first one leaves its new levels behind.
TEST(StorageTkTest, CreatePathOnDiskTable) {
  struct Case {
    const char* name;
    std::vector<std::string> present_dirs;
    std::vector<std::string> present_files;
    std::string path;  // below the temporary directory; "" for the empty path
    bool exclude_last;
    bool result;
    std::vector<std::string> dirs_after;
    std::vector<std::string> missing_after;
  } cases[] = {
      {"missing levels are made", {"a"}, {}, "a/b/c", false, true, {"a/b", "a/b/c"}, {}},
      {"an ordinary file in the way", {"a"}, {"a/b"}, "a/b/c", false, false, {}, {"a/b/c"}},
      {"the last element left out", {"a"}, {}, "a/b/c", true, true, {"a/b"}, {"a/b/c"}},
      {"everything present already", {"a/b/c"}, {}, "a/b/c", false, true, {"a/b/c"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Directories come before files, since a file such as 'a/b' needs its parent 'a' to exist.
    for (const auto& d : c.present_dirs) MakeDirs(dir.File(d));
    for (const auto& f : c.present_files) dir.Write(f, "x");
    // The absolute path also holds the levels of the temporary directory, which exist already. For
    // 'a/b/c' with the last element left out, 'a/b' must appear and 'a/b/c' must not.
    EXPECT_EQ(StorageTk::CreatePathOnDisk(Path(dir.File(c.path)), c.exclude_last, nullptr), c.result);
    for (const auto& d : c.dirs_after) EXPECT_TRUE(IsDir(dir.File(d))) << d;
    for (const auto& m : c.missing_after) EXPECT_FALSE(Exists(dir.File(m))) << m;

    // The descriptor form answers the same, relative to the directory.
    TempDir again;
    for (const auto& d : c.present_dirs) MakeDirs(again.File(d));
    for (const auto& f : c.present_files) again.Write(f, "x");
    int fd = open(again.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Here the path stays relative and is resolved against `fd`, so the same row checks the same
    // levels without the temporary directory's own prefix.
    EXPECT_EQ(StorageTk::CreatePathOnDisk(fd, Path(c.path), c.exclude_last, nullptr), c.result);
    close(fd);
    for (const auto& d : c.dirs_after) EXPECT_TRUE(IsDir(again.File(d))) << d;
  }

  // An empty path has nothing to create and succeeds, but asking to leave out its last element
  // fails because there is none. Both forms agree on the failing case.
  EXPECT_TRUE(StorageTk::CreatePathOnDisk(Path(""), false, nullptr));
  EXPECT_FALSE(StorageTk::CreatePathOnDisk(Path(""), true, nullptr));
  EXPECT_FALSE(StorageTk::CreatePathOnDisk(AT_FDCWD, Path(""), true, nullptr));
}

TEST(StorageTkTest, ExistingLevelsGetTheMode) {
  // The path form sets only the last level's mode; the descriptor form sets
  // it on every level that existed.
  TempDir dir;
  MakeDirs(dir.File("a/b/c"), 0755);
  // MakeDirs ran chmod on 'c' alone, so the upper levels are set here by hand. Otherwise the 0755
  // checks below would depend on the umask of whoever runs the test.
  chmod(dir.File("a").c_str(), 0755);
  chmod(dir.File("a/b").c_str(), 0755);
  unsigned mode = 0711;
  EXPECT_TRUE(StorageTk::CreatePathOnDisk(Path(dir.File("a/b/c")), false, &mode));
  EXPECT_EQ(ModeOf(dir.File("a/b/c")), 0711u);
  EXPECT_EQ(ModeOf(dir.File("a/b")), 0755u);
  EXPECT_EQ(ModeOf(dir.File("a")), 0755u);

  // 0700 differs from the 0711 now on 'c' and from the 0755 on the two levels above, so a level
  // that was skipped shows up in the loop below.
  mode = 0700;
  int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(StorageTk::CreatePathOnDisk(fd, Path("a/b/c"), false, &mode));
  close(fd);
  for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir.File(level)), 0700u) << level;

  // A FIFO in the way is refused at once rather than waited on.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  // A plain read-only open of a FIFO blocks until a writer comes, and none ever does here, so a
  // blocking open would hang this test instead of failing it.
  EXPECT_FALSE(StorageTk::CreatePathOnDisk(fd, Path("fifo/x"), false, nullptr));
  close(fd);
}

// Names are relative to `root` and sorted by the set, so trees compare equal whatever order the
// file system lists them in. The root itself is not in the result, and a missing root throws.
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    names.insert(std::filesystem::relative(entry.path(), root).string());
  return names;
}

TEST(StorageTkTest, InitHashPathsBuildsTheTreeOnceAndRewalksWhenItsLastDirIsGone) {
  TempDir dir;
  const Path base(dir.File("chunks"));
  // Sixteen first-level directories with two below each make 16 + 16 * 2 = 48 entries, which
  // `expected` spells out with upper-case hexadecimal names.
  StorageTk::InitHashPaths(base, 16, 2);
  std::set<std::string> expected;
  for (const char* l1 : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}) {
    expected.insert(l1);
    expected.insert(std::string(l1) + "/0");
    expected.insert(std::string(l1) + "/1");
  }
  EXPECT_EQ(TreeOf(base.pathStr()), expected);

  // 'F/1' stands for the whole tree: with it present nothing is made.
  ASSERT_EQ(rmdir(dir.File("chunks/3/0").c_str()), 0);
  StorageTk::InitHashPaths(base, 16, 2);
  EXPECT_FALSE(Exists(dir.File("chunks/3/0")));
  // Without it the whole tree is walked again, existing directories accepted.
  ASSERT_EQ(rmdir(dir.File("chunks/F/1").c_str()), 0);
  StorageTk::InitHashPaths(base, 16, 2);
  EXPECT_EQ(TreeOf(base.pathStr()), expected);

  // Hexadecimal names past 'F'; no level 1 means nothing to do.
  StorageTk::InitHashPaths(Path(dir.File("wide")), 17, 1);
  // Seventeen first-level directories are numbered 0 to 16, and 16 is '10' in hexadecimal. With
  // one directory below each, the last one of the tree is '10/0'.
  EXPECT_TRUE(IsDir(dir.File("wide/10/0")));
  StorageTk::InitHashPaths(Path(dir.File("none")), 0, 4);
  EXPECT_FALSE(Exists(dir.File("none")));

  dir.Write("file", "x");
  try {
    // The base is an ordinary file, so no directory can be made below it. The message must name
    // the first one tried, '0'.
    StorageTk::InitHashPaths(Path(dir.File("file")), 2, 2);
    FAIL() << "no exception";
  } catch (const InvalidConfigException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create subdir: " + dir.File("file") + "/0");
  }
}

// Each row removes 'x/y/z' from the deepest level upwards and must stop at 'x'. In the last row
// the file 'f' keeps 'z' from being removed, so its parents stay too.
TEST(StorageTkTest, RmDirsFromDiskKeepsTheFirstLevels) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    bool result;
    std::vector<std::string> left;
    std::vector<std::string> gone;
  } cases[] = {
      {"the chain below the kept level goes", {"x/y/z"}, {}, true, {"x"}, {"x/y"}},
      {"a missing deepest level still lets the others go", {"x/y"}, {}, true, {"x"}, {"x/y"}},
      {"a level that is not empty stops everything", {"x/y/z"}, {"x/y/z/f"}, false, {"x/y/z/f"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& d : c.dirs) MakeDirs(dir.File(d));
    for (const auto& f : c.files) dir.Write(f, "x");
    // Keep the temporary directory's own levels and 'x'.
    const unsigned keep = static_cast<unsigned>(Path(dir.Path()).size()) + 1;
    // The count is taken from the start of the absolute path. If the temporary directory were
    // '/tmp/t', its two levels plus 'x' would give 3, leaving only 'y' and 'z' to be removed.
    EXPECT_EQ(StorageTk::RmDirsFromDisk(Path(dir.File("x/y/z")), keep), c.result);
    for (const auto& l : c.left) EXPECT_TRUE(Exists(dir.File(l))) << l;
    for (const auto& g : c.gone) EXPECT_FALSE(Exists(dir.File(g))) << g;
  }
  EXPECT_TRUE(StorageTk::RmDirsFromDisk(Path(""), 0));
}

TEST(StorageTkTest, RmDirRecRemovesLinksNotWhatTheyPointTo) {
  TempDir dir;
  MakeDirs(dir.File("tree/sub/deeper"));
  dir.Write("tree/sub/file", "x");
  dir.Write("tree/top", "x");
  MakeDirs(dir.File("elsewhere/kept"));
  dir.Write("elsewhere/kept/data", "keep me");
  // The link sits inside the tree and leads to a directory outside it. A walk that followed it
  // would delete 'elsewhere/kept/data', which is read back after the removal.
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("tree/sub/link").c_str()), 0);
  EXPECT_TRUE(StorageTk::RmDirRec(dir.File("tree")));
  EXPECT_FALSE(Exists(dir.File("tree")));
  EXPECT_EQ(ReadWholeFile(dir.File("elsewhere/kept/data")), "keep me");
  // The tree is already gone, and removing a missing directory is a failure, not a success with
  // nothing to do.
  EXPECT_FALSE(StorageTk::RmDirRec(dir.File("tree")));

  MakeDirs(dir.File("from/inner"));
  EXPECT_TRUE(StorageTk::RenameDirRec(dir.File("from"), dir.File("to")));
  EXPECT_TRUE(IsDir(dir.File("to/inner")));
  // The first rename moved 'from' away, so the second has no source and must fail.
  EXPECT_FALSE(StorageTk::RenameDirRec(dir.File("from"), dir.File("again")));
}

// Collects names through the filtered reader. A multiset is used so that an entry returned twice
// is noticed, and a directory that cannot be opened gives an empty result.
std::multiset<std::string> ReadAll(const std::string& path, bool filter_dots, bool filter_fsids) {
  std::multiset<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  // The bound ends the loop even if the reader never returns null; the directories read here hold
  // only a few entries.
  for (int i = 0; i < 100; ++i) {
    struct dirent* entry = StorageTk::ReaddirFilteredEx(dir, filter_dots, filter_fsids);
    if (!entry) break;
    names.insert(entry->d_name);
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // checked before closedir, which may change it.
  EXPECT_EQ(errno, 0) << "the end of the directory leaves errno at 0";
  closedir(dir);
  return names;
}

TEST(StorageTkTest, FilteredDirectoryReaders) {
  TempDir dir;
  dir.Write("a", "");
  MakeDirs(dir.File("#fSiDs#"));
  struct Case {
    bool dots, fsids;
    std::multiset<std::string> names;
  } cases[] = {{false, true, {".", "..", "a"}},
               {false, false, {".", "..", "a", "#fSiDs#"}},
               {true, false, {"a", "#fSiDs#"}},
               {true, true, {"a"}}};
  for (const Case& c : cases) EXPECT_EQ(ReadAll(dir.Path(), c.dots, c.fsids), c.names) << c.dots << c.fsids;

  DIR* d = opendir(dir.Path().c_str());
  ASSERT_TRUE(d);
  // Without flags the reader drops the dot entries and '#fSiDs#' alike, as the row with both
  // filters set does, so 'a' is the only entry before null.
  struct dirent* only = StorageTk::ReaddirFiltered(d);
  ASSERT_TRUE(only);
  EXPECT_STREQ(only->d_name, "a");
  EXPECT_EQ(StorageTk::ReaddirFiltered(d), nullptr);
  closedir(d);

  std::list<std::string> names{"before"};
  // The element put in the list beforehand shows that a failed read leaves the caller's list
  // alone.
  EXPECT_EQ(StorageTk::ReadDirFiltered(dir.File("missing").c_str(), &names), LormErr_DontExist);
  EXPECT_EQ(names, std::list<std::string>{"before"});
  MakeDirs(dir.File("empty"));
  // Reading an empty directory succeeds and also keeps what the list held, so the caller clears
  // the list when it wants only new names; the next read does so first.
  EXPECT_EQ(StorageTk::ReadDirFiltered(dir.File("empty").c_str(), &names), LormErr_OK);
  EXPECT_EQ(names, std::list<std::string>{"before"});
  names.clear();
  // This reader drops only the dot entries: '#fSiDs#' is listed, and so is 'empty', made a few
  // lines above. The comparison ignores order, which readdir does not promise.
  EXPECT_EQ(StorageTk::ReadDirFiltered(dir.Path().c_str(), &names), LormErr_OK);
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"a", "#fSiDs#", "empty"}));
}

// A statfs answer of 1000 blocks of 4096 bytes, 300 of them free, 200 of
// those available to every user, for the given file-system type.
StorageTkOps FakeDisk(int64_t type, uid_t user, std::string* asked = nullptr) {
  // Starting from the system's operations leaves everything but the two replaced ones real.
  StorageTkOps ops = StorageTkOps::System();
  // `asked` is captured as a pointer, so the string must outlive the returned operations. It
  // receives the path exactly as it was handed to statfs.
  ops.statfs = [type, asked](const char* path, struct statfs* out) {
    if (asked) *asked = path;
    *out = {};
    out->f_type = type;
    out->f_bsize = 4096;
    out->f_blocks = 1000;
    out->f_bfree = 300;
    out->f_bavail = 200;
    out->f_files = 64;
    out->f_ffree = 60;
    return 0;
  };
  ops.effective_user = [user] { return user; };
  return ops;
}

// With blocks of 4096 bytes the total is 4096000. Root on ext4 gets 300 * 4096 = 1228800 bytes
// free, and the other three rows get 200 * 4096 = 819200.
TEST(StorageTkTest, FreeSpaceByFileSystemAndUser) {
  constexpr int64_t kExt4 = 0xEF53;
  struct Case {
    const char* name;
    int64_t type;
    uid_t user;
    int64_t free_blocks;
  } cases[] = {{"root on ext4 counts the reserve", kExt4, 0, 300},
               {"a user on ext4 sees the available blocks", kExt4, 1000, 200},
               {"root on btrfs sees the available blocks", StorageTk::kBtrfsMagic, 0, 200},
               {"a user on btrfs too", StorageTk::kBtrfsMagic, 1000, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t total = 0, free = 0, inodes = 0, inodes_free = 0;
    ASSERT_TRUE(StorageTk::StatOsdPath("/x", &total, &free, &inodes, &inodes_free, FakeDisk(c.type, c.user)));
    EXPECT_EQ(total, 1000 * 4096);
    EXPECT_EQ(free, c.free_blocks * 4096);
    EXPECT_EQ(inodes, 64);
    EXPECT_EQ(inodes_free, 60);
  }

  uint64_t capacity = 0;
  ASSERT_TRUE(StorageTk::OssCapacity("/x", &capacity, FakeDisk(kExt4, 0)));
  EXPECT_EQ(capacity, 1000u * 4096u);

  // The path form asks for the components with a '/' after each.
  struct PathCase {
    const char* path;
    bool exclude_last;
    const char* asked;
  } paths[] = {{"/a/b/c", false, "/a/b/c/"}, {"/a/b/c", true, "/a/b/"}, {"a/b", false, "a/b/"}};
  for (const PathCase& p : paths) {
    std::string asked;
    int64_t v[4];
    ASSERT_TRUE(
        StorageTk::StatOsdPath(Path(p.path), p.exclude_last, &v[0], &v[1], &v[2], &v[3], FakeDisk(kExt4, 0, &asked)));
    EXPECT_EQ(asked, p.asked);
  }

  // A failing statfs answers false and leaves every output as it was.
  int64_t total = -7, free = -7, inodes = -7, inodes_free = -7;
  TempDir dir;
  EXPECT_FALSE(StorageTk::StatOsdPath(dir.File("missing"), &total, &free, &inodes, &inodes_free));
  // All four start at -7, so a sum of -28 shows that the failed call wrote to none of them. This
  // call and those after it use the system's own statfs.
  EXPECT_EQ(total + free + inodes + inodes_free, -28);
  EXPECT_FALSE(StorageTk::OssCapacity(dir.File("missing"), &capacity));
  EXPECT_TRUE(StorageTk::StatOsdPath(dir.Path(), &total, &free, &inodes, &inodes_free));
  EXPECT_GT(total, 0);
}

// The outputs start at 7 and 5, so a value without an override must come back unchanged. '10G'
// becomes 10 * 2^30 bytes and '2K' becomes 2048, while blanks around '5000' are ignored.
TEST(StorageTkTest, OverrideFiles) {
  struct Case {
    const char* name;
    const char* space;   // content of free_space.override, null for none
    const char* inodes;  // content of free_inodes.override, null for none
    bool applied;
    int64_t free, inodes_free;
  } cases[] = {
      {"a size after a comment line", "# set by hand\n\n10G\n", nullptr, true, 10LL << 30, 5},
      {"an empty file changes nothing", "", nullptr, false, 7, 5},
      {"inodes alone", nullptr, "  5000  \n", true, 7, 5000},
      {"both, only the first line counts", "2K\n9G\n", "12\n", true, 2048, 12},
      {"no override files", nullptr, nullptr, false, 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The test is for null and not for an empty string: "" still writes a file, which is how the
    // empty-file row differs from the one without files.
    if (c.space) dir.Write("free_space.override", c.space);
    if (c.inodes) dir.Write("free_inodes.override", c.inodes);
    int64_t free = 7;
    int64_t inodes_free = 5;
    EXPECT_EQ(StorageTk::StatOsdPathOverride(dir.Path(), &free, &inodes_free), c.applied);
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(inodes_free, c.inodes_free);
  }

  // An override that exists but cannot be read counts as absent.
  TempDir dir;
  // A directory takes the place of the file because reading it fails for every user, whereas
  // permission bits would not stop root.
  MakeDirs(dir.File("free_space.override"));
  int64_t free = 7;
  int64_t inodes_free = 5;
  EXPECT_FALSE(StorageTk::StatOsdPathOverride(dir.Path(), &free, &inodes_free));
  EXPECT_EQ(free, 7);
}

// The doubled backslashes put the table's octal escapes into the text as they stand: \040 is a
// space, \011 a tab and \134 a backslash. Two lines share the mount point '/', and the table ends
// with an empty line.
const char kMountTable[] =
    "rootfs / rootfs rw 0 0\n"
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "/dev/sdb1 /mnt/data xfs rw 0 0\n"
    "/dev/sdc1 /mnt/my\\040disk ext4 rw 0 0\n"
    "/dev/sdd1 /srv/ ext4 rw 0 0\n"
    "tab /mnt/a\\011b\\134c tmpfs rw 0 0\n"
    "\n";

// A prefix counts only at a component boundary, so '/mnt/database' falls back to '/' instead of
// matching '/mnt/data'. Of the two lines for '/', that row expects the later one, while the path
// '/' itself expects the first.
TEST(StorageTkTest, LongestMountedPrefixOverAFixtureTable) {
  struct Case {
    const char* path;
    bool found;
    const char* device;
    const char* mount_point;
  } cases[] = {
      {"/mnt/data/x", true, "/dev/sdb1", "/mnt/data"},
      {"/mnt/database", true, "/dev/sda1", "/"},
      {"/mnt/data", true, "/dev/sdb1", "/mnt/data"},
      {"/mnt/my disk/f", true, "/dev/sdc1", "/mnt/my disk"},
      {"/mnt/a\tb\\c/f", true, "tab", "/mnt/a\tb\\c"},
      {"/srv/x", true, "/dev/sdd1", "/srv/"},
      {"/", true, "rootfs", "/"},
      {"relative/path", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The lookup reads the stream to find its answer, so every row needs a fresh one.
    std::istringstream table(kMountTable);
    auto [found, mount] = StorageTk::FindLongestMountedPrefix(c.path, table);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(mount.device, c.device);
    EXPECT_EQ(mount.mount_point, c.mount_point);
  }
  std::istringstream table(kMountTable);
  EXPECT_EQ(StorageTk::FindLongestMountedPrefix("/mnt/data/x", table).second.type, "xfs");
  // Without a line for '/', even an absolute path can have no mount at all.
  std::istringstream no_root("/dev/sdb1 /mnt/data xfs rw 0 0\n");
  EXPECT_FALSE(StorageTk::FindLongestMountedPrefix("/home/x", no_root).first);
}

TEST(StorageTkTest, FindMountForPathResolvesFirst) {
  TempDir dir;
  MakeDirs(dir.File("mnt/sub"));
  const std::string table =
      dir.Write("mounts", "/dev/root / ext4 rw 0 0\n/dev/x " + dir.File("mnt") + " ext4 rw 0 0\n");
  StorageTkOps ops = StorageTkOps::System();
  ops.mounts_table = table;

  // The table matches this path twice, at '/' and at 'mnt', and the longer mount point must win
  // once the '..' is resolved.
  auto [found, mount] = StorageTk::FindMountForPath(dir.File("mnt/sub/../sub"), ops);
  EXPECT_TRUE(found);
  EXPECT_EQ(mount.device, "/dev/x");
  const std::string relative = std::filesystem::relative(dir.File("mnt/sub")).string();
  // Makes sure the path really is relative; an absolute one would pass the next check without
  // being resolved against the working directory.
  ASSERT_NE(relative[0], '/');
  EXPECT_EQ(StorageTk::FindMountForPath(relative, ops).second.device, "/dev/x");
  // The line for '/' would match this path as text, but the path does not exist and so cannot be
  // resolved, which already makes the lookup fail.
  EXPECT_FALSE(StorageTk::FindMountForPath(dir.File("mnt/missing"), ops).first);
  // A table that cannot be opened gives no mount, even for a path that exists.
  ops.mounts_table = dir.File("no-table");
  EXPECT_FALSE(StorageTk::FindMountForPath(dir.File("mnt"), ops).first);
  // The real table knows the root of every path.
  EXPECT_TRUE(StorageTk::FindMountForPath(dir.Path()).first);
}

}  // namespace
