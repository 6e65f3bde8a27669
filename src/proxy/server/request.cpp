/*
 * Splits a request line into method, target and file name, and decides whether a Host header line
 * names this machine. Both functions search one line of text and keep no state. Parts that cannot
 * be found stay empty; nothing is thrown for them.
 */
#include "proxy/server/request.h"

#include <algorithm>
#include <cctype>

namespace proxy {

ParsedRequest ParseRequestLine(const std::string& line) {
  ParsedRequest r;
  if (line.rfind("GET", 0) == 0) r.method = "GET";
  else if (line.rfind("POST", 0) == 0) r.method = "POST";

  // The target starts after the first non-space at or after position 3 (the
  // length of "GET") and ends at the next space.
  size_t q = line.find_first_not_of(' ', 3);
  // For "GET /host/a.flv HTTP/1.1", q is 4 and e is 15, which gives "host/a.flv"; with no space
  // after it, the target stays empty.
  size_t e = q == std::string::npos ? std::string::npos : line.find(' ', q + 1);
  if (q != std::string::npos && e != std::string::npos) r.target = line.substr(q + 1, e - q - 1);

  size_t slash = r.target.rfind('/');
  if (r.target.find('?') == std::string::npos && slash != std::string::npos) r.fileName = r.target.substr(slash + 1);
  return r;
}

namespace {

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool HostHeaderAllowed(const std::string& headerLine) {
  if (Lowercase(headerLine.substr(0, 5)) != "host:") return true;
  size_t start = headerLine.find_first_not_of(" \t", 5);
  size_t end = headerLine.find_last_not_of(" \t\r\n");
  // With only CR LF after "Host:", start is 5 and end is 4, the colon itself.
  if (start == std::string::npos || end < start) return false;
  std::string host = headerLine.substr(start, end - start + 1);
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    host.resize(colon);
  }
  return Lowercase(host) == "localhost" || host == "127.0.0.1";
}

}  // namespace proxy
