#pragma once

namespace platform {

// Gives the memory freed by a step that held much of it back to the system, so that what later
// steps take is not added on top (the allocator keeps freed memory for its own reuse).
void releaseFreedMemory();

} // namespace platform
