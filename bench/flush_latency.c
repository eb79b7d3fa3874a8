/* The flush latency of the disk under a directory, for bench/run_bench.sh,
 * so that its figures can be read on any disk:
 *
 *   flush_latency DIR [COUNT]
 *
 * prints three medians in microseconds, of COUNT (default 200) rounds each:
 *   fsync-append        a 512-byte write at a file's end, then fsync (the
 *                       file's new size committed too)
 *   fdatasync-append    the same with fdatasync (which still commits the size)
 *   fdatasync-inplace   a 512-byte write into room allocated before
 *                       (fallocate, written once and flushed), then fdatasync:
 *                       the data alone
 * The file is removed afterwards. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double median(double *v, int n) {
  qsort(v, n, sizeof *v, by_value);
  return v[n / 2];
}

static void die(const char *what) {
  perror(what);
  exit(1);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: flush_latency DIR [COUNT]\n");
    return 2;
  }
  int count = argc > 2 ? atoi(argv[2]) : 200;
  if (count < 1) count = 1;
  char path[4096];
  snprintf(path, sizeof path, "%s/flush_latency.tmp", argv[1]);
  double *v = malloc(sizeof *v * count);
  char block[512];
  memset(block, 'x', sizeof block);
  const char *names[] = {"fsync-append", "fdatasync-append", "fdatasync-inplace"};
  for (int kind = 0; kind < 3; ++kind) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) die("open");
    if (kind == 2) {
      /* The room written once and flushed, so that its extents are written
       * (not merely allocated) and no overwrite changes the file's metadata. */
      off_t room = (off_t)count * sizeof block;
      if (fallocate(fd, 0, 0, room) != 0) die("fallocate");
      char *zeros = calloc(1, room);
      if (pwrite(fd, zeros, room, 0) != room) die("pwrite");
      free(zeros);
      if (fsync(fd) != 0) die("fsync");
    }
    for (int i = 0; i < count; ++i) {
      off_t at = (off_t)i * sizeof block;
      double start = now_us();
      if (pwrite(fd, block, sizeof block, at) != (ssize_t)sizeof block) die("pwrite");
      if ((kind == 0 ? fsync(fd) : fdatasync(fd)) != 0) die("flush");
      v[i] = now_us() - start;
    }
    close(fd);
    printf("%s %.0f\n", names[kind], median(v, count));
  }
  unlink(path);
  free(v);
  return 0;
}
