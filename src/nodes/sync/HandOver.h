// How a download gives its answer to the caller: the caller's container and
// the decoded answer's exchange contents, so nothing is copied, and only once
// the whole exchange has succeeded, so a failed download leaves every
// container of the call exactly as it was (callers pass containers that still
// hold an older download and keep using them after a failure).
//
// Threading: plain functions; the containers belong to the calling thread.
#pragma once

namespace synctk {

// One part of an answer: the decoded container and the caller's, which may be
// null when the caller does not want that part.
template <typename C>
struct HandOff {
  C& answer;
  C* caller;
};

template <typename C>
HandOff<C> Part(C& answer, C* caller) {
  return HandOff<C>{answer, caller};
}

// Swaps every wanted part when `ok`; touches nothing otherwise. Returns `ok`.
template <typename... C>
bool SwapAllOrNone(bool ok, HandOff<C>... parts) {
  if (!ok) return false;
  ((parts.caller ? parts.caller->swap(parts.answer) : void()), ...);
  return true;
}

// For answers whose empty lists mean "nothing new" rather than "none": a part
// is swapped only when the answer holds at least one element. Returns `ok`.
template <typename... C>
bool SwapNonEmptyOrNone(bool ok, HandOff<C>... parts) {
  if (!ok) return false;
  ((parts.caller && !parts.answer.empty() ? parts.caller->swap(parts.answer) : void()), ...);
  return true;
}

}  // namespace synctk
