/*
 * Keeps a path's text and the offsets of its slashes in step, so that components are cut straight
 * from the offsets. The constructor normalises, while operator/= takes text as written. Code that
 * changes the text must update the separators with it, or size() and operator[] cut in the wrong
 * places.
 */
#include "common/toolkit/Path.h"

#include <cstring>
#include <stdexcept>

// Compacts in place; write never passes read, so no unread character is overwritten. "//a//b/"
// becomes "/a/b" with separators 0 and 2.
Path::Path(std::string text) {
  size_t write = 0;
  size_t read = 0;
  size_t n = text.size();
  while (read < n) {
    char c = text[read];
    text[write] = c;
    if (c == '/') {
      separators_.push_back(write);
      while (read + 1 < n && text[read + 1] == '/') ++read;
    }
    ++read;
    ++write;
  }
  if (write > 0 && text[write - 1] == '/') {
    --write;
    separators_.pop_back();
  }
  text.resize(write);
  path_str_ = std::move(text);
}

size_t Path::size() const {
  if (path_str_.empty()) return 0;
  // "/a/b" has two separators and two components; "a/b" has one separator and also two components.
  return isAbsolute() ? separators_.size() : separators_.size() + 1;
}

std::string Path::operator[](size_t index) const {
  if (index >= size()) throw std::out_of_range("Path element index out of range.");
  // An absolute path's component i opens at separator i; a relative path's
  // component i (i >= 1) opens at separator i-1, and its component 0 at the
  // start of the text. Each runs to the next separator or the end.
  size_t begin = 0;
  size_t next = 0;
  if (isAbsolute()) {
    begin = separators_[index] + 1;
    next = index + 1;
  } else if (index > 0) {
    begin = separators_[index - 1] + 1;
    next = index;
  }
  size_t end = next < separators_.size() ? separators_[next] : path_str_.size();
  return path_str_.substr(begin, end - begin);
}

std::string Path::back() const {
  if (separators_.empty()) return path_str_;
  return path_str_.substr(separators_.back() + 1);
}

Path Path::dirname() const {
  if (separators_.empty()) return Path();
  // For "/a" the cut is at offset 0, so the parent is the empty path.
  return Path(path_str_.substr(0, separators_.back()));
}

Path& Path::operator/=(const char* text) {
  if (path_str_.empty()) {
    *this = Path(std::string(text));
    return *this;
  }
  size_t length = std::strlen(text);
  if (length == 0) return *this;
  if (text[0] == '/')
    throw std::invalid_argument(std::string("Can't concatenate absolute path; Base: ") + path_str_ +
                                " Concatenated path: " + text + ".");
  size_t base = path_str_.size();
  separators_.push_back(base);
  for (size_t j = 0; j < length; ++j)
    if (text[j] == '/') separators_.push_back(base + 1 + j);
  path_str_ += '/';
  path_str_.append(text, length);
  return *this;
}
