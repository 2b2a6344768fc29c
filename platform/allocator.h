#pragma once

// Keeps the C library's allocator to a few arenas. Worker threads come and go by the hundred in
// a long queue; an arena per thread would keep memory resident that no thread uses any more.
// Call once at start-up, before the first worker starts.
void LimitAllocatorArenas();
