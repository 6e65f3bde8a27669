#pragma once
#include <string>

namespace proxy {

// What the handler takes from a request line such as "GET /host/a.flv HTTP/1.1".
struct ParsedRequest {
  std::string method;    // "GET", "POST" or empty
  std::string target;    // without its first character (the "/"), query included
  std::string fileName;  // last "/" segment when the target has no "?"
};

ParsedRequest ParseRequestLine(const std::string& line);

// False for a "Host" header line (name in any case) that names anything but
// this machine's loopback ("localhost" or "127.0.0.1", any case, any port):
// a page whose own name resolves to 127.0.0.1 must not use the proxy to
// reach other addresses. Every other line is allowed.
bool HostHeaderAllowed(const std::string& headerLine);

}  // namespace proxy
