/* The least a listing of containers must do: for each file named, open it,
 * read its first 48 bytes (the offset table) and close it. The yardstick of
 * bench/list.sh. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char table[48];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, table, sizeof table) != (ssize_t)sizeof table) {
      perror(argv[i]);
      return 1;
    }
    close(fd);
  }
  return 0;
}
