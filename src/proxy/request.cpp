#include "proxy/request.h"

ParsedRequest ParseRequestLine(const std::string& line) {
  ParsedRequest r;
  if (line.rfind("GET", 0) == 0) r.method = "GET";
  else if (line.rfind("POST", 0) == 0) r.method = "POST";

  // The target starts after the first non-space at or after position 3 (the
  // length of "GET") and ends at the next space.
  size_t q = line.find_first_not_of(' ', 3);
  size_t e = q == std::string::npos ? std::string::npos : line.find(' ', q + 1);
  if (q != std::string::npos && e != std::string::npos) r.target = line.substr(q + 1, e - q - 1);

  size_t slash = r.target.rfind('/');
  if (r.target.find('?') == std::string::npos && slash != std::string::npos) r.fileName = r.target.substr(slash + 1);
  return r;
}
