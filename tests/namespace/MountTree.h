// MountTree: a directory tree standing in for the host side of client
// mounts: a temporary directory under its canonical name (mount tables list
// canonical mount points), helpers that make directories, files and links
// in it, and a mount table naming chosen directories as client mounts.
#pragma once


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempDir.h"

class MountTree {
 public:
  MountTree() {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(dir_.Path().c_str(), nullptr), &std::free);
    if (!real) throw std::runtime_error("realpath of the temporary directory failed");
    root_ = real.get();
  }

  // The canonical path of the tree; every other path is below it.
  const std::string& Root() const { return root_; }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }

  // Makes the directory `rel` with its parents; returns its path.
  std::string Dir(const std::string& rel) const {
    std::filesystem::create_directories(At(rel));
    return At(rel);
  }
  // Makes the file `rel` (and its directory); returns its path.
  std::string File(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(At(rel)).parent_path());
    std::ofstream(At(rel)) << "x";
    return At(rel);
  }
  // Makes `rel` a symbolic link to `target`; returns its path.
  std::string Link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_symlink(target, At(rel));
    return At(rel);
  }

  // A mount-table line of a client mount of `src` at `dest`.
  static std::string Line(const std::string& src, const std::string& dest) {
    return "lorm " + dest + " fuse.lorm rw,nosuid,mnt_src_path=" + src + ",mnt_dest_path=" + dest + " 0 0\n";
  }
  // Writes a mount table of `lines` (after two lines of other mounts) and
  // returns its path.
  std::string Table(const std::vector<std::string>& lines) const {
    std::string text = "proc /proc proc rw,nosuid 0 0\ntmpfs " + root_ + " tmpfs rw 0 0\n";
    for (const std::string& line : lines) text += line;
    std::string path = At("mounts-" + std::to_string(tables_++));
    std::ofstream(path) << text;
    return path;
  }

 private:
  TempDir dir_;
  std::string root_;
  mutable int tables_ = 0;
};
