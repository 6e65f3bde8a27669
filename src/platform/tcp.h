#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Thin IPv4 TCP calls over BSD sockets. Errors are errno values; sends never
// raise SIGPIPE.
namespace platform {

constexpr int kInvalidSocket = -1;

int TcpCreate();                                         // kInvalidSocket on failure
bool TcpSetNonBlocking(int fd);
bool TcpBindLoopback(int fd, int port);                  // 127.0.0.1:port
void TcpListen(int fd, int backlog);
// Connections wait in the kernel until their first bytes arrive (or about a
// second has passed without any), so whoever accepts one can read the request
// at once instead of sleeping until it comes.
void TcpAcceptWhenDataArrives(int fd);
// A blocking accept on the listening socket gives up (would-block) after this long.
void TcpLimitAcceptWait(int fd, long milliseconds);
// Makes every accept blocked on the listening socket return (with an error).
void TcpStopAccepting(int fd);
// The largest backlog the system grants (it caps what it is asked for).
constexpr int kMaxListenBacklog = 65535;
int TcpAccept(int fd, std::string* peerAddress, int* error, bool nonBlocking = false);  // dotted peer text
void TcpClose(int fd);

// Peeks at up to size bytes without consuming them; like recv otherwise.
long TcpPeek(int fd, char* buffer, size_t size, int* error);
// Like recv; without waitForData, an empty socket fails at once with EAGAIN.
long TcpReceive(int fd, char* buffer, size_t size, int* error, bool waitForData = true);
// True when a byte (or the peer's close) can be read within the time.
bool TcpWaitReadable(int fd, long milliseconds);
// Caps the kernel memory one connection's unsent reply may hold (set on a
// listening socket: on every connection it accepts).
void TcpCapSendBuffer(int fd, int bytes);
// True when the peer has closed or reset the connection (checked without waiting).
bool TcpPeerClosed(int fd);
// Makes the close reset the connection at once, dropping what is unsent
// (a client that reads nothing would otherwise keep it alive for minutes).
void TcpResetOnClose(int fd);
// The sends below give up with EAGAIN once the peer has taken no byte for
// stallMilliseconds (counted from the last byte it took, however large the
// send; -1: they wait for ever). A peer that reads, however slowly, is
// never cut. For sendfile the limit needs a non-blocking fd.
constexpr long kNoStallLimit = -1;
// Sends count bytes of the file from *offset (advanced by what was sent),
// looping over partial sends, without copying them through user space; 0
// or the errno that stopped it.
int TcpSendFile(int fd, int fileFd, uint64_t* offset, size_t count, long stallMilliseconds = kNoStallLimit);
// Sends the whole block, looping over partial sends; 0 or the errno that
// stopped it. moreFollows holds the bytes back for what is sent next (one
// packet for a short reply's header and body).
int TcpSendAll(int fd, const char* data, size_t size, bool moreFollows = false,
               long stallMilliseconds = kNoStallLimit);

// What a send to a client that went away fails with (EPIPE).
extern const int kClientGoneError;
// The client went away: the connection was aborted, reset or its pipe broke.
bool IsClientGoneError(int error);
bool IsWouldBlockError(int error);
// An accept that failed for this one connection (the peer gave up) or for a
// passing shortage (descriptors, memory): the listener itself is fine.
bool IsTransientAcceptError(int error);

}  // namespace platform
