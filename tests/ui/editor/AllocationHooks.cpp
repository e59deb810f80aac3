#include "common/AllocationCounter.h"

// Global allocation hooks for this test executable (see AllocationCounter.h).
CORVAN_DEFINE_ALLOCATION_HOOKS()
