// Borrowed<T>: a record or list that a message carries by reference -- a
// sender points it at the caller's object, which is written without a copy
// and must outlive the send; decoding fills the object the message owns and
// points the reference at that.
//
// In a field list the member is written through Use():
//
//   ctx % Use(obj->parent_info);             // a record
//   ctx % Coll(Use(obj->stats));             // a collection
//
// Use() of a const message (encoding, text forms) yields what the reference
// designates, or the owned object when it designates nothing; Use() of a
// mutable message (decoding, test fillers) points the reference at the owned
// object and yields that.
//
// Threading: as the message that holds it.
#pragma once

template <typename T>
struct Borrowed {
  Borrowed() = default;
  // A copy designates the caller's object when the original did, else its
  // own copy of the owned object.
  Borrowed(const Borrowed& other) : ref(other.ref == &other.own ? &own : other.ref), own(other.own) {}
  Borrowed& operator=(const Borrowed& other) {
    if (this != &other) {
      own = other.own;
      ref = other.ref == &other.own ? &own : other.ref;
    }
    return *this;
  }

  // What the message carries.
  const T& Get() const { return ref ? *ref : own; }
  // The designated object; null when nothing was set or decoded.
  const T* Ptr() const { return ref; }

  const T* ref = nullptr;
  T own{};
};

template <typename T>
const T& Use(const Borrowed<T>& field) {
  return field.Get();
}
template <typename T>
T& Use(Borrowed<T>& field) {
  field.ref = &field.own;
  return field.own;
}
