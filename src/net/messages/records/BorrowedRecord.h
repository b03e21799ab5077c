// BorrowedRecord<R>: a record field of a request that a sender fills from a
// record of its own without copying, and that decoding fills into a record
// the message owns.
//
// For sending, point `ref` at the record; it must outlive the send. When
// `ref` is null the owned record is sent. Decoding (and any context that
// fills the message) writes into `own` and points `ref` at it.
//
// In a field list the field is written `ctx % Rec(obj->entry)`: the overloads
// below pick the record that the direction needs.
//
// Threading: as the message that holds it.
#pragma once

template <typename R>
struct BorrowedRecord {
  BorrowedRecord() = default;
  // A copy refers to its own record where the original referred to its own,
  // and to the same borrowed record otherwise.
  BorrowedRecord(const BorrowedRecord& other) : ref(other.ref == &other.own ? &own : other.ref), own(other.own) {}
  BorrowedRecord& operator=(const BorrowedRecord& other) {
    if (this != &other) {
      own = other.own;
      ref = other.ref == &other.own ? &own : other.ref;
    }
    return *this;
  }

  const R* ref = nullptr;
  R own;

  // What an encoder writes and a reader of the message looks at.
  const R& Get() const { return ref ? *ref : own; }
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
