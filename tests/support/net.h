#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A socket connected to 127.0.0.1:port, or -1.
int Connect(int port);

// A loopback port that was free a moment ago.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// The server on 127.0.0.1:port as the kernel sees it (ss): how many
// connections wait for it to accept them, and for each connection whose
// server side is still open (accepted or not), the bytes that side holds
// unsent or unacknowledged.
long AcceptBacklog(int port);
std::vector<long> OpenConnectionQueues(int port);

// Sends the bytes to 127.0.0.1:port (after the pause, once connected) and
// returns all that comes back until the peer closes (or the timeout passes).
std::string Exchange(int port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0));

// "GET /" + target + " HTTP/1.1" with a Host header and the blank line.
std::string GetRequest(const std::string& target);

// The body of a raw HTTP response (after the first blank line).
std::string BodyOf(const std::string& response);
// The same without a copy (for bodies of megabytes read by many clients).
std::string_view BodyView(const std::string& response);
std::string HeadOf(const std::string& response);

}  // namespace testsupport
