/*
 * Checks the settings that are computed from files: the connection hash, the networks of the plane
 * file, the YAML document and the interface list. The tests begin with the hash function and the
 * single Init functions, each fed with files written to a temporary directory, and then load a
 * whole Config from arguments to show that the same results arrive in its members and which
 * failure is reported first. Failures are compared through ErrorOf, which turns an
 * InvalidConfigException into its text and lets other exceptions escape.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <list>

#include "common/config/AbstractConfig.h"
#include "common/config/Config.h"
#include "common/config/ConnAuthHash.h"
#include "common/toolkit/NamedException.h"
#include "common/config/ConfigTestSupport.h"
#include "support/TempDir.h"

namespace {

// Values of an implementation written separately from this one, from the
// algorithm's description.
TEST(SuperFastHash, KnownValues) {
  struct Case {
    std::string bytes;
    uint32_t hash;
  };
  // The entry for "ab" returns in the next test as the upper half of a file's hash, so the two
  // tables have to agree.
  const Case cases[] = {
      {"", 0x0},
      {"a", 0x115ea782},
      {"ab", 0x516b8b44},
      {"abc", 0xd2be198a},
      {"abcd", 0xdad8b8db},
      {"hello world", 0xa68c6882},
      {"\xff", 0x0},  // the one-byte tail is a signed char: 1 + (-1) == 0
      {"ab\xff", 0xc25f0954},
      {"\x80\x81\x82", 0x134071ed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SuperFastHash(c.bytes.data(), static_cast<int>(c.bytes.size())), c.hash) << c.bytes;
}

// The content is cut in two, the first half hashed into the upper 32 bits and the second into the
// lower. For abcd the upper part 516b8b44 is the hash of "ab" from the table above. With an odd
// length the second half is the longer one, so abcde splits into "ab" and "cde".
TEST(ConnAuthHash, FromFiles) {
  TempDir dir;
  std::string block;
  // The period 251 does not divide 512, so the two halves differ: byte 0 is 0 and byte 512 is 10.
  // With a period of 256 they would be equal, and swapped halves would go unnoticed. The zero
  // bytes also show that the content is not treated as a C string.
  for (int i = 0; i < 2000; i++) block += static_cast<char>(i % 251);
  struct Case {
    std::string content;
    uint64_t value;
  };
  // The newline after "secret" makes 7 bytes, split 3 and 4. The first half is "sec" in both rows,
  // so the upper parts match and only the lower ones differ.
  const Case cases[] = {
      {"abcd", 0x516b8b4403a3477cull},   // halves of 2 and 2
      {"abcde", 0x516b8b44916deeabull},  // halves of 2 and 3
      {"secret", 0xc02de4047db938c8ull},
      {"secret\n", 0xc02de4046f180042ull},  // nothing trimmed
      {block, 0x719c441dcb98c30aull},       // only the first 1024 bytes count, 512 and 512
  };
  for (const auto& c : cases) {
    unsigned long value = 0;
    AbstractConfig::InitConnAuthHash(dir.Write("auth", c.content), &value);
    EXPECT_EQ(value, c.value) << c.content.size() << " bytes";
  }
  // Starts at 7 to show that the call writes 0 and does not just leave the variable alone.
  unsigned long value = 7;
  AbstractConfig::InitConnAuthHash("", &value);
  EXPECT_EQ(value, 0u);
}

TEST(ConnAuthHash, Failures) {
  TempDir dir;
  unsigned long value = 0;
  std::string small = dir.Write("small", "abc");
  // Three bytes already count as empty, while the four of abcd above are accepted.
  EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitConnAuthHash(small, &value); }), "Auth file is empty: " + small);
  std::string missing = dir.File("missing");
  EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitConnAuthHash(missing, &value); }),
            "Unable to open " + missing + " (SysErr: No such file or directory)");
  // A directory can be opened for reading and fails only at the read, hence the other wording.
  EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitConnAuthHash(dir.Path(), &value); }),
            "Unable to read " + dir.Path() + " (SysErr: Is a directory)");
}

// A platform on which the first open is refused unless the thread's
// file-system ids are the effective ones.
struct FakeIds {
  // Shared by the static functions below and kept between calls, so opens counts over the whole
  // test.
  static inline int fsuid = 1000, fsgid = 1000, opens = 0;
  static int Open(const char* p, int flags) {
    opens++;
    // Both ids have to be switched; changing the user alone would still be refused.
    if (fsuid != 0 || fsgid != 0) {
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags);
  }
  // Returns the former id, as setfsuid does, which lets the caller put it back later.
  static int SetFsuid(uid_t uid) { return std::exchange(fsuid, static_cast<int>(uid)); }
  static int SetFsgid(gid_t gid) { return std::exchange(fsgid, static_cast<int>(gid)); }
  static uid_t Euid() { return 0; }
  static gid_t Egid() { return 0; }
};

// The first open runs as 1000 and 1000 and gets EACCES. The ids are then set to the effective 0
// and 0, the second open succeeds, and both ids go back to 1000. That makes exactly two opens.
TEST(ConnAuthHash, RetriesUnderTheEffectiveIdsAndRestoresThem) {
  TempDir dir;
  std::string path = dir.Write("auth", "abcd");
  // Starts from the real functions, so whatever is not replaced below still works on the real
  // file.
  AuthFileSys sys = AuthFileSys::Real();
  sys.open_fn = FakeIds::Open;
  sys.set_fsuid = FakeIds::SetFsuid;
  sys.set_fsgid = FakeIds::SetFsgid;
  sys.effective_uid = FakeIds::Euid;
  sys.effective_gid = FakeIds::Egid;
  EXPECT_EQ(ConnAuthHashFromFile(path, sys), 0x516b8b4403a3477cull);
  EXPECT_EQ(FakeIds::opens, 2);
  EXPECT_EQ(FakeIds::fsuid, 1000);
  EXPECT_EQ(FakeIds::fsgid, 1000);

  // Refused again: the error of the second attempt counts.
  sys.effective_uid = [] { return uid_t{5}; };
  EXPECT_EQ(ErrorOf([&] { ConnAuthHashFromFile(path, sys); }),
            "Unable to open " + path + " (SysErr: Permission denied)");
  // The ids must be restored before the exception leaves, or the thread would go on with foreign
  // file access rights.
  EXPECT_EQ(FakeIds::fsuid, 1000);
}

TEST(CidrInfo, NetworksFromThePlaneFile) {
  using Map = ICommonConfig::CidrInfoMap;
  // The map cannot show the order of the file or a repeated name, so the names are checked
  // separately. When a appears twice, the later addresses win in the map, but the names still read
  // a,a.
  struct Case {
    const char* what;
    std::string yaml;
    Map networks;
    std::string names;
  };
  const Case cases[] = {
      {"two networks",
       "net_configs:\n"
       "  - net_name: a\n    cidr:\n      ipv4: 10.0.0.0/8\n      ipv6: fd00::/8\n"
       "  - net_name: b\n    cidr:\n      ipv4: 192.168.0.0/16\n      ipv6: \"\"\n",
       {{"a", {"10.0.0.0/8", "fd00::/8"}}, {"b", {"192.168.0.0/16", ""}}},
       "a,b"},
      {"file order kept in the names",
       "net_configs:\n"
       "  - {net_name: b, cidr: {ipv4: 2.0.0.0/8, ipv6: ''}}\n"
       "  - {net_name: a, cidr: {ipv4: 1.0.0.0/8, ipv6: ''}}\n",
       {{"a", {"1.0.0.0/8", ""}}, {"b", {"2.0.0.0/8", ""}}},
       "b,a"},
      {"same name twice",
       "net_configs:\n"
       "  - {net_name: a, cidr: {ipv4: 1.0.0.0/8, ipv6: ''}}\n"
       "  - {net_name: a, cidr: {ipv4: 3.0.0.0/8, ipv6: '::/0'}}\n",
       {{"a", {"3.0.0.0/8", "::/0"}}},
       "a,a"},
      {"null and missing ipv6 are empty",
       "net_configs:\n"
       "  - net_name: a\n    cidr:\n      ipv4: 1.0.0.0/8\n      ipv6:\n"
       "  - net_name: b\n    cidr:\n      ipv4: 2.0.0.0/8\n",
       {{"a", {"1.0.0.0/8", ""}}, {"b", {"2.0.0.0/8", ""}}},
       "a,b"},
      {"empty file", "", {}, ""},
      {"other entries ignored", "other: 1\n", {}, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Map and names start empty for each row, so entries of an earlier file cannot hide a missing
    // one.
    Map networks;
    std::string names;
    AbstractConfig::InitCidrInfo(dir.Write("plane.yaml", c.yaml), networks, names);
    EXPECT_EQ(networks, c.networks);
    EXPECT_EQ(names, c.names);
  }
}

// The ipv4 address and the name are required, while the test above accepts a network without ipv6.
TEST(CidrInfo, BrokenPlaneFilesStopTheStart) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string yaml;
  };
  const Case cases[] = {
      {"no cidr", "net_configs:\n  - net_name: a\n"},
      {"no name", "net_configs:\n  - cidr: {ipv4: 1.0.0.0/8}\n"},
      {"no ipv4", "net_configs:\n  - {net_name: a, cidr: {ipv6: '::/0'}}\n"},
      {"list where text belongs", "net_configs:\n  - {net_name: [x], cidr: {ipv4: 1.0.0.0/8}}\n"},
      {"malformed", "net_configs: [\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ICommonConfig::CidrInfoMap networks;
    std::string names;
    std::string path = dir.Write("plane.yaml", c.yaml);
    // Only the type of the exception is fixed, not its wording: an error of the YAML library that
    // is not turned into InvalidConfigException would pass through ErrorOf and fail the test.
    EXPECT_NE(ErrorOf([&] { AbstractConfig::InitCidrInfo(path, networks, names); }), "");
  }
  // A directory gives the same text as a missing file, unlike in InitConnAuthHash, which tells the
  // two apart.
  for (const std::string& path : {dir.File("none"), dir.Path()}) {
    ICommonConfig::CidrInfoMap networks;
    std::string names;
    EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitCidrInfo(path, networks, names); }), "Failed to open file: " + path);
    YAML::Node document;
    EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitYamlCfgFile(path, document); }), "Failed to open file: " + path);
  }
}

TEST(DerivedSettings, ConfigDerivesAllThreeAtTheEndOfLoading) {
  TempDir dir;
  std::string plane = dir.Write("plane.yaml",
                                "net_configs:\n"
                                "  - {net_name: storage, cidr: {ipv4: 10.1.0.0/16, ipv6: ''}}\n"
                                "  - {net_name: admin, cidr: {ipv4: 10.2.0.0/16, ipv6: 'fd00::/64'}}\n");
  std::string yaml = dir.Write("net.yaml", "network:\n  enable_rdma_ips: [10.1.0.5, 10.1.0.6]\n");
  std::string auth = dir.Write("auth", "abcde");
  // Must outlive the constructor call, since argv points into the texts that Args owns.
  Args args({"cidr_priority_file=" + plane, "yaml_cfg_file=" + yaml, "conn_auth_file=" + auth});
  Config config(args.argc(), args.argv());
  // The same value as for abcde in the table of the FromFiles test, now reached through the
  // conn_auth_file argument.
  EXPECT_EQ(config.conn_auth_hash_, 0x516b8b44916deeabull);
  EXPECT_EQ(config.NetNames(), "storage,admin");
  EXPECT_EQ(config.cidr_info_.at("admin"), std::make_pair(std::string("10.2.0.0/16"), std::string("fd00::/64")));
  EXPECT_EQ(config.yaml_cfg_["network"]["enable_rdma_ips"][1].as<std::string>(), "10.1.0.6");

  // Only the plane file is given, so the other two settings must keep their neutral values, a zero
  // hash and a null document.
  Args plain({"cidr_priority_file=" + plane});
  Config without(plain.argc(), plain.argv());
  EXPECT_EQ(without.conn_auth_hash_, 0u);
  EXPECT_TRUE(without.yaml_cfg_.IsNull());
}

// Rows with two faults reveal the order: the hash comes before the plane file, and the plane file
// before the YAML file. Only the first error is reported, so reordering the steps changes what an
// operator sees.
TEST(DerivedSettings, FirstFailingDerivationEndsTheLoad) {
  TempDir dir;
  std::string plane = dir.Write("plane.yaml", "");
  std::string bad_yaml = dir.Write("bad.yaml", "a: [\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"conn_auth_file=" + dir.Write("auth", "ab"), "cidr_priority_file=" + dir.File("none")},
       "Auth file is empty: " + dir.File("auth")},
      {{"cidr_priority_file=" + dir.File("none"), "yaml_cfg_file=" + dir.File("none.yaml")},
       "Failed to open file: " + dir.File("none")},
      {{"cidr_priority_file=" + plane, "yaml_cfg_file=" + dir.File("none.yaml")},
       "Failed to open file: " + dir.File("none.yaml")},
  };
  for (const auto& c : cases) {
    Args args(c.args);
    EXPECT_EQ(ErrorOf([&] { Config config(args.argc(), args.argv()); }), c.error);
  }
  // Kept out of the table because the full text comes from the YAML library; looking for its name
  // avoids depending on its wording.
  Args args({"cidr_priority_file=" + plane, "yaml_cfg_file=" + bad_yaml});
  std::string error = ErrorOf([&] { Config config(args.argc(), args.argv()); });
  EXPECT_NE(error.find("yaml-cpp"), std::string::npos) << error;
}

TEST(ListFiles, LinesAndNicList) {
  TempDir dir;
  // The entry present beforehand shows that lines are appended and the list is not cleared. Of the
  // four lines read, the blank one and the # line are dropped and the spaces around a are trimmed.
  std::list<std::string> lines{"kept"};
  ICommonConfig::LoadFileToStrings(dir.Write("list", "  a \n\n#x\nb\n").c_str(), lines);
  EXPECT_EQ(lines, (std::list<std::string>{"kept", "a", "b"}));
  for (const std::string& path : {dir.File("none"), dir.Path()})
    EXPECT_EQ(ErrorOf([&] { ICommonConfig::LoadFileToStrings(path.c_str(), lines); }), "Failed to open file: " + path);

  struct Case {
    std::string file;
    std::string list;
    std::string result;
  };
  std::string nics = dir.Write("nics", "eth0\n# spare\n ib0 \n");
  // A missing interface file is not an error here, though LoadFileToStrings reports one for the
  // same path.
  const Case cases[] = {
      {nics, "", "eth0,ib0"},
      {dir.File("none"), "", ""},
      {"", "eth9", "eth9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The list is input and output at once, so each row hands over a copy.
    std::string list = c.list;
    AbstractConfig::InitNics(c.file, list);
    EXPECT_EQ(list, c.result) << c.file;
  }
  // The file exists and is valid, so the refusal comes from the combination alone; neither source
  // takes precedence.
  std::string list = "eth9";
  EXPECT_EQ(ErrorOf([&] { AbstractConfig::InitNics(nics, list); }), "nic_file and nic_list cannot be used together");
}

}  // namespace
