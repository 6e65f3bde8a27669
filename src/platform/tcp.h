#pragma once
#include <cstddef>
#include <string>

// Thin IPv4 TCP calls over BSD sockets. Errors are errno values; sends never
// raise SIGPIPE.
namespace platform {

constexpr int kInvalidSocket = -1;

int TcpCreate();                                         // kInvalidSocket on failure
bool TcpSetNonBlocking(int fd);
bool TcpBindAny(int fd, int port);                       // 0.0.0.0:port
void TcpListen(int fd, int backlog);
int TcpAccept(int fd, std::string* peerAddress, int* error);  // dotted peer text
void TcpClose(int fd);

// Peeks at up to size bytes without consuming them; like recv otherwise.
long TcpPeek(int fd, char* buffer, size_t size, int* error);
long TcpReceive(int fd, char* buffer, size_t size, int* error);
// Sends the whole block, looping over partial sends; 0 or the errno that stopped it.
int TcpSendAll(int fd, const char* data, size_t size);

// The client went away: the connection was aborted, reset or its pipe broke.
bool IsClientGoneError(int error);
bool IsWouldBlockError(int error);
// An accept that failed for this one connection (the peer gave up) or for a
// passing shortage (descriptors, memory): the listener itself is fine.
bool IsTransientAcceptError(int error);

}  // namespace platform
