/* A peer of bench/mp4: the least any server must do for a seek's reply.
 * Every connection gets the same bytes (a whole HTTP reply, read from a file
 * into memory once) as soon as its request head has come, in as few sends
 * as the socket takes: no file read, no head written, no upstream. What this
 * takes is what the client and the loopback cost, and no server can be
 * faster. Usage: reply_floor PORT REPLY_FILE */
#include "floor_server.h"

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
    send_reply(c, reply, size);
    close(c);
  }
}
