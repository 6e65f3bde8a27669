#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace proxy {

// Reading raw upstream header blocks: status line, header lines ending in
// CR LF, the blank line; a probe that followed redirects collects several
// such blocks one after the other.

// The most of a header block that is gathered from the upstream or read
// back from the cache; libcurl itself refuses far less.
constexpr size_t kMaxHeaderBlock = 1 << 20;

// Why a header block read back from the cache cannot be used (no status
// line, no blank line at its end, a NUL inside); null when it can.
const char* HeaderBlockFault(std::string_view block);

// The part of the block that belongs to its last response.
std::string_view FinalResponse(std::string_view block);
// The status code of the last response ("HTTP/1.1 206 Partial Content"
// gives 206); 0 when there is no status line.
int FinalStatus(std::string_view block);
// True for a 2xx status: the only answers a cache entry may be made of.
inline bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }

// The value of header name (in any case) in a raw header block: the first
// matching line, the status line never, the value without the blanks around
// it. Position and length of the value when asked.
bool FindHeaderValue(std::string_view block, const std::string& name, std::string* value,
                     size_t* position = nullptr, size_t* length = nullptr);

// The header block of a ranged answer (206, "Content-Range: bytes a-b/total")
// made the whole resource's: status 200, Content-Length the total, no
// Content-Range; the validators stay. False (block unchanged) when the
// block is not such an answer or its total is unknown.
bool WholeResourceHeader(std::string* block);

// Seconds since 1970 of an HTTP date; -1 when the text is not a date.
int64_t ParseHttpDate(const std::string& text);

}  // namespace proxy
