#pragma once
#include <chrono>
#include <memory>
#include <string>

namespace proxy {

class Socket;

// A worker's task: one request on the accepted socket, its head already
// received (by the waiter), then the connection is closed. Whatever goes
// wrong inside ends this connection only, never the program. 1 when the
// head holds no request line, else 0.
int ConnectionHandler(std::unique_ptr<Socket> socket, std::string head);

// A reply to which the client takes no byte this long ends the connection.
constexpr std::chrono::seconds kSendStall{60};

}  // namespace proxy
