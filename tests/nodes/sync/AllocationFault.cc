// The replaced global allocation functions of this test binary: malloc and
// free, as the default ones, with the fault of AllocationFault.h in front.
// Every form is replaced, so that what one form allocates another can free
// (the sanitizers check that allocations and frees match).
#include "nodes/sync/AllocationFault.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation_fault {
namespace {
// Each thread has its own flag, starting unarmed, so it needs no lock. Its constant initial value
// lets operator new read it without constructing anything first.
thread_local bool armed = false;
}  // namespace

void Arm() { armed = true; }
void Disarm() { armed = false; }

namespace {
// The alignment passed for the forms of new that name none. It lets Allocate take the malloc path,
// since malloc already aligns that far.
constexpr std::size_t kPlain = alignof(std::max_align_t);

// Shared by all forms and answers failure with null; the callers decide whether that becomes an
// exception. The armed check comes first, so a fault also hits requests for zero bytes.
void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  if (armed) return nullptr;
  // malloc(0) may return null, which would look like a failure, while operator new has to give a
  // non-null pointer for size zero.
  if (size == 0) size = 1;
  // Stricter alignments, such as 64 where max_align_t needs 16, go to posix_memalign, whose memory
  // free() can release as well.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  // Failure is told by the return value, and the pointer is not to be relied on then, so null is
  // given explicitly.
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}
// Turns null into the exception right away; no new-handler is consulted and nothing is tried
// again.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = Allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
}  // namespace
}  // namespace allocation_fault

void* operator new(std::size_t size) { return allocation_fault::AllocateOrThrow(size, allocation_fault::kPlain); }
void* operator new[](std::size_t size) { return allocation_fault::AllocateOrThrow(size, allocation_fault::kPlain); }
// The compiler picks the forms with align_val_t for types aligned more strictly than plain new
// guarantees.
void* operator new(std::size_t size, std::align_val_t align) {
  return allocation_fault::AllocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocation_fault::AllocateOrThrow(size, static_cast<std::size_t>(align));
}
// The nothrow forms call Allocate directly: an exception leaving a noexcept function would end the
// process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocation_fault::Allocate(size, allocation_fault::kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocation_fault::Allocate(size, allocation_fault::kPlain); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocation_fault::Allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocation_fault::Allocate(size, static_cast<std::size_t>(align));
}

// The compiler sees free() meet what these operators allocate: that is the
// replacement's point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
// The deletes do not look at the fault, so cleanup still works while bad_alloc unwinds. free()
// accepts null, as delete must.
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
// The nothrow deletes run when a constructor throws inside a nothrow new expression.
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
