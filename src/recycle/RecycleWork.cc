/*
 * Decides by text alone, without asking the file system, whether a path names a bin or something
 * below it.
 */
#include "recycle/RecycleWork.h"

namespace recycle {

bool IsInRecycleBin(const std::string& bin_path, const std::string& path) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string_view piece(path.data() + begin, end - begin);
    if (piece == "." || piece == "..") return false;
    begin = end + 1;
  }
  // A bin "/a/b//" is compared as "/a/b".
  std::string bin = bin_path;
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  if (bin == "/") return true;
  return path == bin || path.starts_with(bin + "/");
}

}  // namespace recycle
