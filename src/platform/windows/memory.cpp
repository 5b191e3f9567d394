#include "memory.h"

#include <malloc.h>

namespace platform {

void releaseFreedMemory() {
    // The C runtime's heap hands its free blocks back to the system heap.
    ::_heapmin();
}

} // namespace platform
