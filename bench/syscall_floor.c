/* The least a program can do for dolmer's job: per container stat, open,
 * fstat, one read into a heap buffer of the exact size, close, then per piece
 * open, one write, close, with the report lines through one buffered stdout.
 * No checks beyond what keeps it from crashing on the benchmark's own
 * well-formed inputs: it is a yardstick, not a tool.
 *
 * Built with -DHUGE_PAGE_BUFFER it takes buffers of 2 MiB and more from a
 * mapping of huge pages filled before the read, as dolmer does (two more
 * system calls per such container: the two madvise calls next to the mmap
 * and munmap that the heap makes too); with -DSTDOUT_BUFFER=N its stdout
 * buffer is N bytes. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kTableSize = 48, kPieces = 12 };
static const size_t kLargestTransfer = 0x7ffff000;

static uint32_t entry(const unsigned char* bytes, int k) {
  const unsigned char* p = bytes + 4 * k;
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

#ifdef HUGE_PAGE_BUFFER
static const size_t kHugePage = (size_t)2 << 20;

static size_t mappedLength(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

static unsigned char* obtain(size_t size) {
  if (size < kHugePage) return malloc(size);
  void* at =
      mmap(NULL, mappedLength(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return NULL;
  madvise(at, mappedLength(size), MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(at, size, MADV_POPULATE_WRITE);
#endif
  return at;
}

static void giveBack(unsigned char* buffer, size_t size) {
  if (size < kHugePage) {
    free(buffer);
  } else if (buffer != NULL) {
    munmap(buffer, mappedLength(size));
  }
}
#else
static unsigned char* obtain(size_t size) { return malloc(size); }

static void giveBack(unsigned char* buffer, size_t size) {
  (void)size;
  free(buffer);
}
#endif

static int readAll(int fd, unsigned char* into, size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, into, size < kLargestTransfer ? size : kLargestTransfer);
    if (got <= 0) return -1;
    into += got;
    size -= (size_t)got;
  }
  return 0;
}

static void writeAll(int fd, const unsigned char* from, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, from, size < kLargestTransfer ? size : kLargestTransfer);
    if (put <= 0) return;
    from += put;
    size -= (size_t)put;
  }
}

static void writePieces(const char* name, const unsigned char* bytes, uint32_t size) {
  const size_t baseLength = strcspn(name, ".");
  char* pieceName = malloc(baseLength + 8);
  memcpy(pieceName, name, baseLength);
  uint32_t start = entry(bytes, 0);
  for (int k = 1; k <= kPieces; ++k) {
    const uint32_t end = k < kPieces ? entry(bytes, k) : size;
    printf("cur : %05x next : %05x - length : %04x\n", start, end, end - start);
    snprintf(pieceName + baseLength, 8, "%02d.m", k);
    const int fd = open(pieceName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) break;
    if (start < end && end <= size) writeAll(fd, bytes + start, end - start);
    close(fd);
    start = end;
  }
  free(pieceName);
}

static void extract(const char* name) {
  struct stat entryStatus;
  if (stat(name, &entryStatus) != 0) return;
  if (entryStatus.st_size <= kTableSize) {
    puts("length too short!");
    return;
  }
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat fileStatus;
  if (fstat(fd, &fileStatus) != 0) {
    close(fd);
    return;
  }
  const uint32_t size = (uint32_t)fileStatus.st_size;
  unsigned char* bytes = obtain(size);
  const int readFailed = bytes == NULL || readAll(fd, bytes, size) != 0;
  close(fd);
  if (!readFailed) writePieces(name, bytes, size);
  giveBack(bytes, size);
}

int main(int argc, char** argv) {
#ifdef STDOUT_BUFFER
  /* Built a second time with a bigger stdout buffer, to see what it saves. */
  static char stdoutBuffer[STDOUT_BUFFER];
  setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
#endif
  for (int i = 1; i < argc; ++i) extract(argv[i]);
  return 0;
}
