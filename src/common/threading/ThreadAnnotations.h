// The thread-safety annotations: attributes that let clang's -Wthread-safety
// prove at compile time that a member is only touched with its lock held and
// that a helper is only called with the lock its caller must hold. They name
// the capability (a Mutex or SharedMutex, see Mutex.h) by an expression, as in
// `int count_ GUARDED_BY(mutex_);`.
//
// Only clang reads them; under any other compiler every macro is empty, so
// the product build (g++) compiles exactly as without them.
//
// gRPC's headers bring Abseil's older macros along, of which GUARDED_BY,
// PT_GUARDED_BY and NO_THREAD_SAFETY_ANALYSIS share our names and meaning:
// those three are defined only when not defined yet, so the order of the
// includes does not matter.
#pragma once

#if defined(__clang__)
#define LORM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LORM_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are capabilities (locks).
#define CAPABILITY(x) LORM_THREAD_ANNOTATION(capability(x))
// On a class: its objects hold a capability from construction to
// destruction (a scoped lock).
#define SCOPED_CAPABILITY LORM_THREAD_ANNOTATION(scoped_lockable)

// On a member: read it with the capability held shared or exclusively,
// write it with the capability held exclusively.
#ifndef GUARDED_BY
#define GUARDED_BY(x) LORM_THREAD_ANNOTATION(guarded_by(x))
#endif
// On a pointer member: the same for what it points to (the pointer itself
// is not guarded).
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) LORM_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// On a function: its caller holds the capabilities exclusively / shared.
#define REQUIRES(...) LORM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) LORM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: its caller does not hold the capabilities (it takes them).
#define EXCLUDES(...) LORM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes / gives back the capabilities (none named: the
// object it is called on).
#define ACQUIRE(...) LORM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LORM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) LORM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LORM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the capabilities when it returns its first
// argument (true or false).
#define TRY_ACQUIRE(...) LORM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// On a function: it returns a reference to the capability `x`, so that a lock
// taken through the result counts as a lock of `x`.
#define RETURN_CAPABILITY(x) LORM_THREAD_ANNOTATION(lock_returned(x))

// On a function: its body is not checked. Only where the analysis cannot
// follow what the code does (locks taken through std::lock or by tries, an
// object filled without its lock before it is shared); say why at the use.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS LORM_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
