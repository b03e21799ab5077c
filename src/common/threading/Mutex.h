// The annotated locks: Mutex and SharedMutex wrap std::mutex and
// std::shared_mutex, and ScopedLock, SharedLock and UniqueLock hold them, so
// that clang's thread-safety analysis (ThreadAnnotations.h) knows at every
// line which locks are held. They add nothing at run time: each is the
// standard type it wraps, with inline forwarding.
//
//   ScopedLock  exclusive, from construction to the end of the scope
//               (std::lock_guard); of a Mutex or of a SharedMutex.
//   SharedLock  shared, from construction to the end of the scope or to
//               Unlock() (std::shared_lock of a SharedMutex).
//   UniqueLock  exclusive, and within its scope it may be taken later
//               (std::defer_lock), given back and taken again; a condition
//               variable waits on Native() -- std::condition_variable for a
//               Mutex, std::condition_variable_any for a SharedMutex.
//
// A wait's predicate runs with the lock held, which the analysis cannot see
// through the standard wait: a predicate that reads guarded members says so,
// `[this]() REQUIRES(mutex_) { return stop_; }`.
//
// Threading: as the standard types. The lock objects belong to one thread.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "common/threading/ThreadAnnotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  using Native = std::mutex;

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  template <class M>
  friend class UniqueLock;
  std::mutex mutex_;
};

class CAPABILITY("mutex") SharedMutex {
 public:
  using Native = std::shared_mutex;

  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  friend class SharedLock;
  template <class M>
  friend class UniqueLock;
  std::shared_mutex mutex_;
};

template <class M>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex.Lock(); }
  ~ScopedLock() RELEASE() { mutex_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  M& mutex_;
};

class SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : lock_(mutex.mutex_) {}
  ~SharedLock() RELEASE() {}
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  // Gives the mutex back before the end of the scope.
  void Unlock() RELEASE() { lock_.unlock(); }

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

template <class M>
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  // Not taken yet: Lock() or TryLock() takes it.
  UniqueLock(M& mutex, std::defer_lock_t) EXCLUDES(mutex) : lock_(mutex.mutex_, std::defer_lock) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void Lock() ACQUIRE() { lock_.lock(); }
  void Unlock() RELEASE() { lock_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return lock_.try_lock(); }
  bool OwnsLock() const { return lock_.owns_lock(); }

  // The standard lock for a condition variable's wait, which gives the
  // mutex back while it sleeps and holds it again when it returns.
  std::unique_lock<typename M::Native>& Native() { return lock_; }

 private:
  std::unique_lock<typename M::Native> lock_;
};
