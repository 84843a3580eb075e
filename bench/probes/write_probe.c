/* Times writing SIZE bytes from one buffer in memory into a new file, in
 * writes of CHUNK bytes each (0: one write of everything, as dolmer writes a
 * piece). Only the writes are timed; the buffer is filled before.
 *
 *   write_probe CHUNK SIZE FILE
 *
 * Prints the seconds the writes took. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "probe_clock.h"

static const size_t kLargestTransfer = 0x7ffff000;

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: write_probe CHUNK SIZE FILE\n");
    return 2;
  }
  const size_t size = strtoull(argv[2], NULL, 0);
  size_t chunk = strtoull(argv[1], NULL, 0);
  if (chunk == 0 || chunk > kLargestTransfer) chunk = kLargestTransfer;
  unsigned char* buffer =
      mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  madvise(buffer, size, MADV_HUGEPAGE);
  memset(buffer, 0x5a, size);
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    perror(argv[3]);
    return 1;
  }
  const double start = seconds();
  for (size_t done = 0; done < size;) {
    const size_t left = size - done;
    const ssize_t written = write(fd, buffer + done, left < chunk ? left : chunk);
    if (written <= 0) {
      perror("write");
      return 1;
    }
    done += (size_t)written;
  }
  const double end = seconds();
  close(fd);
  printf("%.6f\n", end - start);
  return 0;
}
