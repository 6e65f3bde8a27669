/* A peer of bench/mp4: the least a proxy without the movie must do for the
 * first seek of a movie whose moov follows its mdat, even knowing already
 * where the moov lies: one ranged request of the origin for the moov, read
 * whole, then the reply (prepared beforehand: no head parsed or written, no
 * first bytes asked for, no media fetched) sent.
 * Usage: relay_floor PORT ORIGIN_PORT PATH FIRST LAST REPLY_FILE */
#include "floor_server.h"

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
    send_reply(c, reply, size);
    close(c);
  }
}
