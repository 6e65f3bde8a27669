/* The reference relay of bench/proxy: the least a caching proxy must do for
 * a cold download. For each connection (one at a time): read the request
 * head, ask the upstream for the same path, then repeat: receive up to
 * 1 MiB, write it to a file in the cache folder, send it to the client.
 * Usage: proxy_relay LISTEN_PORT UPSTREAM_PORT CACHE_FILE */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static int send_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

static int write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  int listener = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr *)&a, sizeof a) || listen(listener, 64)) return 1;
  char *block = malloc(kBlock);
  for (;;) {
    int client = accept(listener, NULL, NULL);
    if (client < 0) continue;
    char head[8192];
    ssize_t n = recv(client, head, sizeof head - 1, 0);
    if (n <= 0) { close(client); continue; }
    head[n] = 0;
    char path[4096] = "/";
    sscanf(head, "GET %4095s", path);
    int up = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in u = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[2]))};
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char request[4200];
    int len = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", path);
    int file = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (connect(up, (struct sockaddr *)&u, sizeof u) == 0 && send_all(up, request, (size_t)len) == 0) {
      for (;;) {
        size_t filled = 0;
        while (filled < kBlock) {
          ssize_t k = recv(up, block + filled, kBlock - filled, 0);
          if (k <= 0) break;
          filled += (size_t)k;
        }
        if (filled == 0) break;
        if (write_all(file, block, filled) || send_all(client, block, filled)) break;
        if (filled < kBlock) break;
      }
    }
    close(file);
    close(up);
    close(client);
  }
}
