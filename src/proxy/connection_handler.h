#pragma once
#include <chrono>
#include <memory>

class Socket;

// A worker thread's whole life: one request on the accepted socket, then
// the connection is closed. Whatever goes wrong inside ends this connection
// only, never the program. 1 when no request line arrived, else 0.
int ConnectionHandler(std::unique_ptr<Socket> socket);

// A reply whose sends move nothing this long ends the connection. Set once
// on the listening socket: every accepted connection inherits it.
constexpr std::chrono::seconds kSendStall{60};
