/* The copy floor of a cut: the twelve pieces of CONTAINER copied by the
 * kernel's copy (copy_file_range) from their own offsets into twelve new
 * files PREFIX01.m ... PREFIX12.m, and nothing else: no checks, no names
 * looked at, no temporary files. The same bytes from the same offsets as a
 * cut, so that a cut can be set against the work it cannot avoid.
 *
 *   piece_copy_floor CONTAINER PREFIX
 *
 * Prints the seconds from the container's open to the last close. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "probe_clock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: piece_copy_floor CONTAINER PREFIX\n");
    return 2;
  }
  const double start = seconds();
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  unsigned char table[48];
  if (in < 0 || fstat(in, &status) != 0 || read(in, table, sizeof table) != (ssize_t)sizeof table) {
    perror(argv[1]);
    return 1;
  }
  uint64_t ends[13];
  for (int k = 0; k < 12; ++k) {
    ends[k] = ((uint64_t)table[4 * k] << 24) | ((uint64_t)table[4 * k + 1] << 16) |
              ((uint64_t)table[4 * k + 2] << 8) | table[4 * k + 3];
  }
  ends[12] = (uint64_t)status.st_size;
  for (int k = 0; k < 12; ++k) {
    if (ends[k] > ends[k + 1] || ends[k + 1] > ends[12]) {
      fprintf(stderr, "piece_copy_floor: piece %d is out of order\n", k + 1);
      return 1;
    }
    char name[4096];
    snprintf(name, sizeof name, "%s%02d.m", argv[2], k + 1);
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      perror(name);
      return 1;
    }
    off_t from = (off_t)ends[k];
    for (uint64_t left = ends[k + 1] - ends[k]; left > 0;) {
      const ssize_t moved = copy_file_range(in, &from, out, NULL, left, 0);
      if (moved <= 0) {
        perror("copy_file_range");
        return 1;
      }
      left -= (uint64_t)moved;
    }
    if (close(out) != 0) {
      perror(name);
      return 1;
    }
  }
  close(in);
  printf("%.6f\n", seconds() - start);
  return 0;
}
