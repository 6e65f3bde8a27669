/* What the floors of bench/mp4 (reply_floor.c, relay_floor.c) share: a
 * reply read into memory once, a listening socket on loopback, the request
 * head read, the reply sent. */
#pragma once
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

/* Sends the reply in as few sends as the socket takes; stops when the client
 * has what it wanted and left. */
static void send_reply(int c, const char *reply, size_t size) {
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(c, reply + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += (size_t)n;
  }
}
