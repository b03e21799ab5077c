// BorrowedList<C>: a list field of an answer that a sender fills from its own
// container without copying, and that decoding fills into a container the
// message owns.
//
// For sending, point `ref` at the container; it must outlive the send. When
// `ref` is null the owned container is sent. Decoding (and any context that
// fills the message) empties and refills `own` and points `ref` at it; the
// reader takes the list over with Take().
//
// In a field list the field is written `ctx % Coll(obj->ids)`: the overloads
// below pick the container that the direction needs.
//
// Threading: as the message that holds it.
#pragma once

#include <utility>

#include "net/msg/Fields.h"

template <typename C>
struct BorrowedList {
  const C* ref = nullptr;
  C own;

  // What an encoder writes.
  const C& Items() const { return ref ? *ref : own; }
  // Moves the owned container out, leaving it empty.
  C Take() {
    C out;
    out.swap(own);
    return out;
  }
};

template <typename C>
wire::CollField<const C, true> Coll(const BorrowedList<C>& list) {
  return {list.Items()};
}
template <typename C>
wire::CollField<C, true> Coll(BorrowedList<C>& list) {
  list.ref = &list.own;
  return {list.own};
}
