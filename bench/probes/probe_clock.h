/* The one clock every probe times its work by: monotonic seconds, so that
 * their figures can be set side by side. Included after the probe's own
 * feature macros. */
#ifndef DOLMER_BENCH_PROBE_CLOCK_H
#define DOLMER_BENCH_PROBE_CLOCK_H

#include <time.h>

static inline double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

#endif
