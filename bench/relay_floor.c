/* A peer of bench/mp4: the least a proxy without the movie must do for the
 * first seek of a movie whose moov follows its mdat, even knowing already
 * where the moov lies: one ranged request of the origin for the moov, read
 * whole, then the reply (prepared beforehand: no head parsed or written, no
 * first bytes asked for, no media fetched) sent.
 * Usage: relay_floor PORT ORIGIN_PORT PATH FIRST LAST REPLY_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char *read_whole(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) return NULL;
  long n = ftell(f);
  char *bytes = n > 0 ? malloc((size_t)n) : NULL;
  if (!bytes || fseek(f, 0, SEEK_SET) != 0 || fread(bytes, 1, (size_t)n, f) != (size_t)n) return NULL;
  fclose(f);
  *size = (size_t)n;
  return bytes;
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

static int listen_on(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  struct sockaddr_in a = loopback(port);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return bind(s, (struct sockaddr *)&a, sizeof a) == 0 && listen(s, 64) == 0 ? s : -1;
}

static void read_request_head(int c) {
  char head[8192];
  size_t got = 0;
  while (got < sizeof head - 1) {
    ssize_t n = recv(c, head + got, sizeof head - 1 - got, 0);
    if (n <= 0) return;
    got += (size_t)n;
    head[got] = 0;
    if (strstr(head, "\r\n\r\n")) return;
  }
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: relay_floor PORT ORIGIN_PORT PATH FIRST LAST REPLY_FILE\n");
    return 2;
  }
  size_t size = 0;
  char *reply = read_whole(argv[6], &size);
  const long first = atol(argv[4]), last = atol(argv[5]);
  /* Room for the moov and the answer's header; kept from one request to the next. */
  const size_t room = (size_t)(last - first + 1) + 65536;
  char *moov = malloc(room);
  int s = listen_on(atoi(argv[1]));
  if (!reply || !moov || s < 0 || last < first) {
    perror("relay_floor");
    return 1;
  }
  memset(moov, 0, room);
  char ask[512];
  snprintf(ask, sizeof ask, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=%ld-%ld\r\nConnection: close\r\n\r\n",
           argv[3], first, last);
  struct sockaddr_in origin = loopback(atoi(argv[2]));
  for (;;) {
    int c = accept(s, NULL, NULL);
    if (c < 0) continue;
    read_request_head(c);
    int o = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(o, (struct sockaddr *)&origin, sizeof origin) == 0) {
      send(o, ask, strlen(ask), MSG_NOSIGNAL);
      for (size_t have = 0; have < room;) {
        ssize_t n = recv(o, moov + have, room - have, 0);
        if (n <= 0) break;
        have += (size_t)n;
      }
    }
    close(o);
    for (size_t sent = 0; sent < size;) {
      ssize_t n = send(c, reply + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    close(c);
  }
}
