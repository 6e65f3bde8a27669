#include "proxy/entry/http_header.h"

#include "proxy/entry/entry_version.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>

namespace proxy {

std::string_view FinalResponse(std::string_view block) {
  // A response starts the block or follows the blank line that ends the one before.
  size_t start = 0;
  for (size_t at = block.find("\r\n\r\nHTTP/"); at != std::string_view::npos; at = block.find("\r\n\r\nHTTP/", at + 4))
    start = at + 4;
  return block.substr(start);
}

const char* HeaderBlockFault(std::string_view block) {
  if (block.size() > kMaxHeaderBlock) return "longer than a header block may be";
  if (block.find('\0') != std::string_view::npos) return "a NUL byte inside";
  if (block.substr(0, 5) != "HTTP/" || FinalStatus(block) == 0) return "no status line";
  const bool ended = (block.size() >= 4 && block.substr(block.size() - 4) == "\r\n\r\n") ||
                     (block.size() >= 2 && block.substr(block.size() - 2) == "\n\n");
  return ended ? nullptr : "no blank line at its end";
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

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool FindHeaderValue(std::string_view block, const std::string& name, std::string* value, size_t* position,
                     size_t* length) {
  size_t nul = block.find('\0');
  if (nul != std::string_view::npos) block = block.substr(0, nul);
  if (block.size() < 3) return false;
  size_t line = 0, colon = 0;
  // Up to the last line feed before the blank line's, whether lines end in
  // CR LF or (from a careless upstream) in LF alone.
  const size_t end = block.size() - 1;
  for (size_t i = 0; i < end; ++i) {
    if (block[i] == '\n') {
      // Header names are case-insensitive: HTTP/2 gateways send them in lower case.
      if (line != 0 && colon > line && SameNameIgnoringCase(block.substr(line + 1, colon - line - 1), name)) {
        // "Name: value\r\n": the value starts after the colon and its blanks
        // and stops before the line's end and its trailing blanks.
        size_t start = colon + 1;
        size_t stop = block[i - 1] == '\r' ? i - 1 : i;
        while (start < stop && IsBlank(block[start])) ++start;
        while (stop > start && IsBlank(block[stop - 1])) --stop;
        if (value) *value = std::string(block.substr(start, stop - start));
        if (position) *position = start;
        if (length) *length = stop - start;
        return true;
      }
      line = i;
    } else if (block[i] == ':') {
      colon = i;
      // Later colons of the same line belong to its value.
      while (i + 1 < end && block[i + 1] != '\r' && block[i + 1] != '\n') ++i;
    }
  }
  return false;
}

VersionName VersionName::Of(std::string_view headerBlock) {
  VersionName name;
  const std::string_view final = FinalResponse(headerBlock);
  std::string length;
  if (FindHeaderValue(final, "Content-Length", &length)) name.length = std::strtoull(length.c_str(), nullptr, 10);
  FindHeaderValue(final, "Last-Modified", &name.lastModified);
  FindHeaderValue(final, "ETag", &name.tag);
  return name;
}

int64_t ParseHttpDate(const std::string& text) { return static_cast<int64_t>(curl_getdate(text.c_str(), nullptr)); }

bool WholeResourceHeader(std::string* block) {
  if (FinalStatus(*block) != 206 || FinalResponse(*block).size() != block->size()) return false;
  std::string range, length;
  size_t rangeAt = 0, rangeLength = 0, lengthAt = 0, lengthLength = 0;
  if (!FindHeaderValue(*block, "Content-Range", &range, &rangeAt, &rangeLength) ||
      !FindHeaderValue(*block, "Content-Length", &length, &lengthAt, &lengthLength))
    return false;
  const size_t slash = range.rfind('/');
  if (range.compare(0, 6, "bytes ") != 0 || slash == std::string::npos || slash + 1 >= range.size() ||
      range.find_first_not_of("0123456789", slash + 1) != std::string::npos)
    return false;
  const std::string total = range.substr(slash + 1);
  const size_t space = block->find(' ');
  const size_t statusEnd = block->find('\r');
  if (space == std::string::npos || statusEnd == std::string::npos || statusEnd < space) return false;
  // The later of the two lines first, so that the earlier's position holds.
  auto replaceLength = [&] { block->replace(lengthAt, lengthLength, total); };
  auto dropRange = [&] {
    const size_t lineStart = block->rfind('\n', rangeAt) + 1;
    const size_t lineEnd = block->find('\n', rangeAt) + 1;
    block->erase(lineStart, lineEnd - lineStart);
  };
  if (lengthAt > rangeAt) replaceLength(), dropRange();
  else dropRange(), replaceLength();
  block->replace(space + 1, statusEnd - space - 1, "200 OK");
  return true;
}

}  // namespace proxy
