// Path: a slash-separated path kept as normalised text plus the index of
// every '/', so that component count, single components, the last component
// and the parent are available without rescanning.
//
// Construction collapses runs of '/' and drops a trailing '/'; "." and ".."
// stay as they are. The root "/" and the empty text both give the empty
// path. A path is absolute when its first separator is at index 0.
//
// Threading: a plain value; concurrent reads of one object are safe, writes
// need the caller's synchronisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Path {
 public:
  Path() = default;
  explicit Path(std::string text);

  const std::string& pathStr() const { return path_str_; }
  const std::vector<uint64_t>& separators() const { return separators_; }
  bool isAbsolute() const { return !separators_.empty() && separators_[0] == 0; }
  // Number of components; 0 for the empty path.
  size_t size() const;
  // Component `index`; throws std::out_of_range "Path element index out of
  // range." at or past size().
  std::string operator[](size_t index) const;
  // The text after the last separator (the whole text without one).
  std::string back() const;
  // The parent: the empty path when there is no separator.
  Path dirname() const;
  // Appends one component. On an empty path the result is Path(text). On a
  // non-empty one, "" changes nothing, an absolute text throws
  // std::invalid_argument (the path stays unchanged), and any other text is
  // added after a '/' as written: its own '/'s are recorded, not collapsed.
  // `text` must not be null.
  Path& operator/=(const char* text);

 private:
  std::string path_str_;
  std::vector<uint64_t> separators_;
};
