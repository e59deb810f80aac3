// Replaces the global operator new/delete of ProcessingTests so that
// tests/common/AllocationCounter.h can count allocations.
#include "common/AllocationCounter.h"

CORVAN_DEFINE_ALLOCATION_HOOKS()
