/*
 * Guards the one text item that is replaced while other threads read it, and loads list files into
 * lines.
 */
#include "common/config/ICommonConfig.h"

#include <fstream>

#include "common/toolkit/NamedException.h"

std::string ICommonConfig::ClusterAddr() const {
  SharedLock lock(cluster_addr_lock_);
  return cluster_addr.Val();
}

void ICommonConfig::SetClusterAddr(std::string addr) {
  ScopedLock lock(cluster_addr_lock_);
  cluster_addr.SetUnlocked(std::move(addr));
}

bool ICommonConfig::ReplaceClusterAddrIf(const std::function<bool(const std::string& current)>& decide,
                                         std::string addr) {
  ScopedLock lock(cluster_addr_lock_);
  if (!decide(cluster_addr.Val())) return false;
  // Not SetClusterAddr(), which would take the lock this thread already holds.
  cluster_addr.SetUnlocked(std::move(addr));
  return true;
}

// Lines read before a failure stay in the caller's list.
void ICommonConfig::LoadFileToStrings(const char* path, std::list<std::string>& lines) {
  std::ifstream in(path);
  if (!in.is_open()) throw InvalidConfigException(std::string("Failed to open file: ") + path);
  std::string line;
  while (std::getline(in, line)) {
    line = StringTk::trim(line);
    // Only a leading "#" makes a comment; "a # b" is kept whole.
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(std::move(line));
  }
  // A directory opens but cannot be read; it is no list file.
  if (in.bad()) throw InvalidConfigException(std::string("Failed to open file: ") + path);
}
