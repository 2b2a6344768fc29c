/*
 * Limits glibc's malloc to at most two arenas through mallopt.
 */
#include "platform/allocator.h"

#include <malloc.h>

void LimitAllocatorArenas()
{
    (void)mallopt(M_ARENA_MAX, 2);
}
