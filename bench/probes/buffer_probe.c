/* Times one way of getting the container buffer: obtain it, read the whole
 * file into it with read, give it back. Prints the microseconds that took and
 * the minor page faults it cost, so the ways can be compared on one file.
 *
 *   buffer_probe STRATEGY FILE
 *
 * Strategies: heap (malloc, what a new[] of bytes does), mmap (anonymous,
 * faulted in by the read), map-populate (MAP_POPULATE), populate-write
 * (MADV_POPULATE_WRITE before the read), hugepage (MADV_HUGEPAGE, faulted in
 * by the read), hugepage-populate (MADV_HUGEPAGE then MADV_POPULATE_WRITE).
 * The hugepage strategies round the mapped length up to whole 2 MiB pages. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "probe_clock.h"

static const size_t kHugePage = (size_t)2 << 20;
static const size_t kLargestTransfer = 0x7ffff000;

static int usesHugePages(const char* strategy) { return strncmp(strategy, "hugepage", 8) == 0; }

static size_t mappedLength(const char* strategy, size_t size) {
  return usesHugePages(strategy) ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
}

static int advise(void* at, size_t length, int advice, const char* what) {
  if (madvise(at, length, advice) == 0) return 1;
  fprintf(stderr, "buffer_probe: %s refused: %s\n", what, strerror(errno));
  return 0;
}

static unsigned char* obtain(const char* strategy, size_t size) {
  if (strcmp(strategy, "heap") == 0) return malloc(size);
  const int populate = strcmp(strategy, "map-populate") == 0 ? MAP_POPULATE : 0;
  const size_t length = mappedLength(strategy, size);
  void* at =
      mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (at == MAP_FAILED) return NULL;
  if (usesHugePages(strategy)) advise(at, length, MADV_HUGEPAGE, "MADV_HUGEPAGE");
#ifdef MADV_POPULATE_WRITE
  if (strstr(strategy, "populate") != NULL && populate == 0) {
    advise(at, size, MADV_POPULATE_WRITE, "MADV_POPULATE_WRITE");
  }
#endif
  return at;
}

static void giveBack(const char* strategy, unsigned char* buffer, size_t size) {
  if (strcmp(strategy, "heap") == 0) {
    free(buffer);
  } else {
    munmap(buffer, mappedLength(strategy, size));
  }
}

static int readAll(int fd, unsigned char* into, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, into, size < kLargestTransfer ? size : kLargestTransfer);
    if (got <= 0) return -1;
    into += got;
    size -= (size_t)got;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: buffer_probe STRATEGY FILE\n");
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    perror(argv[2]);
    return 2;
  }
  const size_t size = (size_t)status.st_size;
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const double start = seconds();
  unsigned char* buffer = obtain(argv[1], size);
  if (buffer == NULL || readAll(fd, buffer, size) != 0) {
    fprintf(stderr, "buffer_probe: %s failed\n", argv[1]);
    return 1;
  }
  giveBack(argv[1], buffer, size);
  const double end = seconds();
  getrusage(RUSAGE_SELF, &after);
  printf("%.1f %ld\n", (end - start) * 1e6, after.ru_minflt - before.ru_minflt);
  close(fd);
  return 0;
}
