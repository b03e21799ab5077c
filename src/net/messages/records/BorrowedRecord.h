// BorrowedRecord<R>: a record field of a request that a sender points at its
// own record without copying, and that decoding fills into a record the
// message owns.
//
// For sending, point `ref` at the caller's record; it must outlive the send.
// When `ref` is null the owned record is sent. Decoding (and any context
// that fills the message) fills `own` and points `ref` at it; readers use
// Get().
//
// In a field list the field is written `ctx % obj->entry`: the field list
// below picks the record that the direction needs. `ctx % Rec(obj->entry)`
// is the same, and Rec() gives the record that direction uses.
//
// Not copyable: a copy's `ref` would still point at the original's record.
//
// Threading: as the message that holds it.
#pragma once

#include <type_traits>

#include "net/msg/Fields.h"

template <typename R>
struct BorrowedRecord {
  BorrowedRecord() = default;
  BorrowedRecord(const BorrowedRecord&) = delete;
  BorrowedRecord& operator=(const BorrowedRecord&) = delete;

  // The record an encoder writes.
  const R& Get() const { return ref ? *ref : own; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_const_v<std::remove_pointer_t<This>>) {
      ctx % obj->Get();
    } else {
      obj->ref = &obj->own;
      ctx % obj->own;
    }
  }

  const R* ref = nullptr;
  R own;
};

template <typename R>
const R& Rec(const BorrowedRecord<R>& record) {
  return record.Get();
}
template <typename R>
R& Rec(BorrowedRecord<R>& record) {
  record.ref = &record.own;
  return record.own;
}
