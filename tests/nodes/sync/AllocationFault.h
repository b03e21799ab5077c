// AllocationFault: makes every allocation through operator new on the
// calling thread fail with std::bad_alloc until it is stopped, so that a test
// can show what code does when an allocation fails where it did not expect
// one. This test binary replaces the global operator new and delete for it;
// other threads, and this one while no fault is armed, allocate as usual.
//
// Threading: the fault belongs to the thread that armed it.
#pragma once

namespace allocation_fault {

// From now on, operator new on this thread throws std::bad_alloc (the
// nothrow forms answer null).
void Arm();
// Allocations on this thread succeed again.
void Disarm();

}  // namespace allocation_fault
