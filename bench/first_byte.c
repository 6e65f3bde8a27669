/* Time from a new connection to the first byte of the reply, one client, as a
 * player's request meets the server: connect, send a GET, wait for the first
 * byte, then read the reply to its end. The targets take turns, round by
 * round, so the machine's load falls on all of them alike.
 *
 *   first_byte ROUNDS NAME=PORT/PATH [NAME=PORT/PATH ...]
 *
 * Prints, per target, the median, the 90th percentile and the mean of the
 * first byte and of the whole reply, in milliseconds. Loopback only. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxTargets = 8 };

struct Target {
  const char* name;
  int port;
  const char* path;
  double* first;
  double* whole;
};

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* One request; 0 when it failed. */
static int Time(const struct Target* t, double* first, double* whole) {
  char request[1024];
  int length = snprintf(request, sizeof request, "GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", t->path);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)t->port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const double start = Now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      send(fd, request, (size_t)length, MSG_NOSIGNAL) != length) {
    close(fd);
    return 0;
  }
  static char buffer[1 << 16];
  long n = recv(fd, buffer, sizeof buffer, 0);
  *first = Now() - start;
  while (n > 0) n = recv(fd, buffer, sizeof buffer, 0);
  *whole = Now() - start;
  close(fd);
  return n == 0;
}

static void Report(const char* what, const char* name, double* v, int count) {
  qsort(v, (size_t)count, sizeof *v, Compare);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += v[i];
  printf("  %-14s %-12s median %7.3f ms  p90 %7.3f ms  mean %7.3f ms\n", name, what, v[count / 2],
         v[(count * 9) / 10], sum / count);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ROUNDS NAME=PORT/PATH...\n", argv[0]);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  struct Target targets[kMaxTargets];
  int count = 0;
  for (int i = 2; i < argc && count < kMaxTargets; ++i) {
    char* spec = argv[i];
    char* equals = strchr(spec, '=');
    char* slash = equals ? strchr(equals, '/') : NULL;
    if (!equals || !slash) return 2;
    *equals = '\0';
    *slash = '\0';
    targets[count] = (struct Target){spec, atoi(equals + 1), slash + 1, calloc((size_t)rounds, sizeof(double)),
                                     calloc((size_t)rounds, sizeof(double))};
    ++count;
  }
  int done[kMaxTargets] = {0};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      struct Target* t = &targets[(k + r) % count];
      const int index = (int)(t - targets);
      if (Time(t, &t->first[done[index]], &t->whole[done[index]])) ++done[index];
      usleep(2000);  /* apart, so that one request's close does not meet the next */
    }
  }
  for (int k = 0; k < count; ++k) {
    if (done[k] == 0) {
      printf("  %-14s no reply\n", targets[k].name);
      continue;
    }
    Report("first byte", targets[k].name, targets[k].first, done[k]);
    Report("whole reply", targets[k].name, targets[k].whole, done[k]);
  }
  return 0;
}
