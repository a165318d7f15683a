// Allocation failure on demand: the global operator new of the capture tests
// can be told to throw std::bad_alloc at a chosen allocation of the calling
// thread, so that a test can walk a function through a failure at each of its
// allocations in turn. Other threads are never affected.
#pragma once

namespace captest {

// From now on, the calling thread's allocation number `skip` (0: the next
// one) throws; the ones before it succeed. It fires once.
void FailAllocationAfter(int skip);
// Disarms; true when the armed failure fired.
bool StopFailingAllocations();

}  // namespace captest
