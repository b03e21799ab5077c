// Client mounts in a mount table: reading a client mount's line, finding the
// mount that holds a host path, and translating a host path into the path
// inside the file system through the confinement (realpath, below a listed
// mount point).
#include "namespace/ClientMount.h"

#include <gtest/gtest.h>

#include "namespace/MountTree.h"
#include "namespace/OpsHelper.h"

namespace {

TEST(ClientMountTest, ReadsTheTwoOptionsOfAMountLine) {
  struct Case {
    const char* what;
    std::string line;
    bool found;
    std::string src, dest;
  };
  const Case cases[] = {
      {"options field", "lorm /mnt/fs fuse rw,mnt_src_path=/,mnt_dest_path=/mnt/fs 0 0", true, "/", "/mnt/fs"},
      {"source field", "lorm,mnt_src_path=/proj,mnt_dest_path=/mnt/p /mnt/p tmpfs rw 0 0", true, "/proj", "/mnt/p"},
      {"values end at white space", "x mnt_src_path=/a\tb mnt_dest_path=/d e", true, "/a", "/d"},
      {"options between", "rw,mnt_src_path=/s,cfg=/etc/c,mnt_dest_path=/d,ro", true, "/s", "/d"},
      {"dest before src", "rw,mnt_dest_path=/mnt/x,mnt_src_path=/ 0 0", false, "", ""},
      {"no dest", "rw,mnt_src_path=/ 0 0", false, "", ""},
      {"no src", "rw,mnt_dest_path=/mnt/x 0 0", false, "", ""},
      {"an empty src, a later one", "mnt_src_path=,mnt_src_path=/s,mnt_dest_path=/d", true, "/s", "/d"},
      {"only an empty dest", "mnt_src_path=/s,mnt_dest_path=,x", false, "", ""},
      {"the last dest", "mnt_src_path=/s,mnt_dest_path=/d1,mnt_dest_path=/d2 0 0", true, "/s", "/d2"},
      {"the last non-empty dest", "mnt_src_path=/s,mnt_dest_path=/d1,mnt_dest_path= 0", true, "/s", "/d1"},
      {"another mount", "proc /proc proc rw,nosuid 0 0", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string src;
    std::string dest;
    bool found = ClientMountOf(c.line, src, dest);
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found && found) {
      EXPECT_EQ(src + " " + dest, c.src + " " + c.dest) << c.what;
    }
  }
}

TEST(ClientMountTest, FindsTheMountWhosePointHoldsThePath) {
  MountTree tree;
  std::string table = tree.Table({
      MountTree::Line("/", "/mnt/a"),
      MountTree::Line("/ab", "/mnt/ab"),
      MountTree::Line("/", "/mnt/fs/"),
      MountTree::Line("/proj", "/mnt/fs/in"),
      "lorm /mnt/skip fuse rw,mnt_dest_path=/mnt/skip,mnt_src_path=/ 0 0\n",
      // A mount whose point a later mount covers from above.
      MountTree::Line("/hidden", "/mnt/g/in"),
      MountTree::Line("/", "/mnt/g"),
  });
  struct Case {
    std::string path;
    std::string mount;  // "src dest", "" for none
  };
  const Case cases[] = {
      {"/mnt/ab/x", "/ab /mnt/ab"},
      {"/mnt/a/x", "/ /mnt/a"},
      {"/mnt/a", "/ /mnt/a"},
      {"/mnt/abc", ""},
      {"/mnt/fs//x/", "/ /mnt/fs/"},
      {"/mnt/fs", "/ /mnt/fs/"},
      // Nested mounts: the path goes through the mount listed last, the one
      // made later, which the kernel resolves it through -- the inner one
      // here, not the outer one listed first.
      {"/mnt/fs/in/y", "/proj /mnt/fs/in"},
      {"/mnt/fs/in", "/proj /mnt/fs/in"},
      {"/mnt/fs/inner", "/ /mnt/fs/"},
      // The outer one here: mounted over the inner one's point, it hides it.
      {"/mnt/g/in/y", "/ /mnt/g"},
      {"/mnt/skip/x", ""},
      {"/mnt", ""},
      {"mnt/a/x", ""},
  };
  for (const Case& c : cases) {
    std::string src = "old";
    std::string dest = "old";
    bool found = GetClientMntPath(c.path, src, dest, table);
    EXPECT_EQ(found ? src + " " + dest : "", c.mount) << c.path;
    if (!found) {
      EXPECT_EQ(src + dest, "oldold") << c.path;
    }
  }
  std::string src;
  std::string dest;
  EXPECT_FALSE(GetClientMntPath("/mnt/a/x", src, dest, tree.At("no-such-table")));
}

TEST(ClientMountTest, TranslatesHostPathsThroughTheConfinedMount) {
  MountTree tree;
  tree.Dir("mnt/fs/a/b");
  tree.Dir("mnt/fs/in/y");
  tree.Dir("mnt/p/x");
  tree.Dir("mnt/a/x");
  tree.Dir("mnt/ab/x");
  tree.File("outside/f");
  tree.Link("mnt/fs/lnk", tree.At("mnt/fs/a"));
  tree.Link("mnt/fs/out", tree.At("outside"));
  ClientMountEnv env;
  env.mounts_file = tree.Table({
      MountTree::Line("/", tree.At("mnt/fs")),
      MountTree::Line("/proj", tree.At("mnt/p")),
      MountTree::Line("/", tree.At("mnt/a")),
      MountTree::Line("/ab", tree.At("mnt/ab")),
      // Mounted inside the first one, later: it covers that part of it.
      MountTree::Line("/proj", tree.At("mnt/fs/in")),
  });
  const std::string r = tree.Root();
  struct Case {
    std::string path;
    bool mounted;
    bool parent;
    std::string full;
  };
  const Case cases[] = {
      {r + "/mnt/fs/a/b", true, false, "/a/b"},
      {r + "/mnt/fs", true, false, ""},
      {r + "/mnt/fs/", true, false, ""},
      {r + "//mnt//fs//a/", true, false, "/a"},
      {r + "/mnt/p/x", true, false, "/proj/x"},
      {r + "/mnt/p", true, false, "/proj"},
      {r + "/mnt/ab/x", true, false, "/ab/x"},
      {r + "/mnt/a/x", true, false, "/x"},
      {r + "/mnt/fs/in/y", true, false, "/proj/y"},
      {r + "/mnt/fs/lnk/b", true, false, "/a/b"},
      {r + "/mnt/fs/a/../a/b", true, false, "/a/b"},
      // Refused: off the mount, or nothing to resolve.
      {r + "/mnt/fs/out", true, false, ""},
      {r + "/mnt/fs/../../outside/f", true, false, ""},
      {r + "/outside/f", true, false, ""},
      {r + "/mnt/fs/missing", true, false, ""},
      // Only the directory part is resolved.
      {r + "/mnt/fs/a/b", true, true, "/a/b"},
      {r + "/mnt/fs/a/new", true, true, "/a/new"},
      {r + "/mnt/fs/out", true, true, "/out"},
      {r + "/mnt/p/x/", true, true, "/proj/x"},
      {r + "/mnt/fs/a/..", true, true, ""},
      {r + "/mnt/fs", true, true, ""},
      {r + "/outside/new", true, true, ""},
      // Already a path inside the file system.
      {"//a//b/", false, false, "/a/b"},
      {"/", false, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpsHelper::GetLormFullPath(c.path, c.mounted, c.parent, env), c.full)
        << c.path << " parent=" << c.parent;
  }
  env.mounts_file = tree.At("no-such-table");
  EXPECT_EQ(OpsHelper::GetLormFullPath(r + "/mnt/fs/a", true, false, env), "");
}

}  // namespace
