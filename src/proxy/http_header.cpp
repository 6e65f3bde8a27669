#include "proxy/http_header.h"

std::string_view FinalResponse(std::string_view block) {
  // A response starts the block or follows the blank line that ends the one before.
  size_t start = 0;
  for (size_t at = block.find("\r\n\r\nHTTP/"); at != std::string_view::npos; at = block.find("\r\n\r\nHTTP/", at + 4))
    start = at + 4;
  return block.substr(start);
}

int FinalStatus(std::string_view block) {
  std::string_view response = FinalResponse(block);
  if (response.substr(0, 5) != "HTTP/") return 0;
  size_t space = response.find(' ');
  if (space == std::string_view::npos || space > 16) return 0;
  int status = 0;
  size_t i = space + 1;
  for (int digits = 0; digits < 3; ++digits, ++i) {
    if (i >= response.size() || response[i] < '0' || response[i] > '9') return 0;
    status = status * 10 + (response[i] - '0');
  }
  return status;
}
