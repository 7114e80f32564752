// Giving freed memory back to the system.
#pragma once

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tq {

// glibc keeps the pages of freed memory for later allocations rather than
// give them back, and memory freed by one thread serves only the threads
// sharing its arena. After a large part of the heap was freed, and before
// other work would take fresh pages instead, this asks it to give back every
// free page of every arena. It costs some tens of milliseconds on a heap of
// hundreds of megabytes: callers do it after large frees only.
inline void giveBackFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace tq
