#pragma once
#include <string>

// What the handler takes from a request line such as "GET /host/a.flv HTTP/1.1".
struct ParsedRequest {
  std::string method;    // "GET", "POST" or empty
  std::string target;    // without its first character (the "/"), query included
  std::string fileName;  // last "/" segment when the target has no "?"
};

ParsedRequest ParseRequestLine(const std::string& line);
