// The allocator as the process settles it before its application object: a freed block goes
// back to the system, whatever blocks were freed before it, instead of staying in the heap.

#include "system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

// Bytes the heaps hold free, for reuse by later allocations.
size_t heldFree() {
    return ::mallinfo2().fordblks;
}

// Called through these, the allocations cannot be left out by the compiler.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

void* touched(size_t bytes) {
    void* block = allocate(bytes);
    if (block)
        std::memset(block, 0x5a, bytes);
    return block;
}

TEST(Allocator, FreedBlocksGoBackWhateverWasFreedBefore) {
    platform::beforeApplication();
    // Left to itself, glibc answers the first free of a large block by keeping blocks of that
    // size in the heap from then on, and the heap then keeps them when they are freed.
    for (const size_t bytes : {size_t(256) << 10, size_t(1) << 20, size_t(6) << 20}) {
        SCOPED_TRACE(bytes);
        release(touched(bytes));
        const size_t before = heldFree();
        void* second = touched(bytes);
        ASSERT_NE(second, nullptr);
        release(second);
        EXPECT_LT(heldFree(), before + bytes / 2);
    }
}

} // namespace
