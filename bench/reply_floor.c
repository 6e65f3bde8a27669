/* A peer of bench/mp4: the least any server must do for a seek's reply.
 * Every connection gets the same bytes (a whole HTTP reply, read from a file
 * into memory once) as soon as its request head has come, in as few sends
 * as the socket takes: no file read, no head written, no upstream. What this
 * takes is what the client and the loopback cost, and no server can be
 * faster. Usage: reply_floor PORT REPLY_FILE */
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

static int listen_on(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(s, (struct sockaddr *)&a, sizeof a) == 0 && listen(s, 64) == 0 ? s : -1;
}

/* Reads until the blank line that ends the request head. */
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
  if (argc != 3) {
    fprintf(stderr, "usage: reply_floor PORT REPLY_FILE\n");
    return 2;
  }
  size_t size = 0;
  char *reply = read_whole(argv[2], &size);
  int s = listen_on(atoi(argv[1]));
  if (!reply || s < 0) {
    perror("reply_floor");
    return 1;
  }
  for (;;) {
    int c = accept(s, NULL, NULL);
    if (c < 0) continue;
    read_request_head(c);
    for (size_t sent = 0; sent < size;) {
      ssize_t n = send(c, reply + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  /* the client has what it wanted and left */
      sent += (size_t)n;
    }
    close(c);
  }
}
