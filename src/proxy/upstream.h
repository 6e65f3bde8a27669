#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CacheEntry;

// The five kinds of upstream transfer; their libcurl options are a table in
// upstream.cpp.
enum class TransferKind { HeaderParamProbe, HeadProbe, CompanionHeaderFetch, ResumeDownload, FullDownload };

struct TransferOutcome {
  int code = -1;           // libcurl's result, 0 = success
  bool statusKnown = false;
  long status = 0;         // the last response's status
  // A resume answered with something else than the part asked for.
  bool refused = false;
};

// The most a transfer collects in memory (a header block, a movie's head):
// as much as nginx's mp4 module reads of a movie's head.
constexpr size_t kMaxMemoryTransfer = 64u << 20;

// Once, before any worker thread makes a transfer (libcurl's global set-up
// is not thread-safe).
void InitUpstreamLibrary();

// Runs one transfer of the kind for the entry on a fresh handle.
TransferOutcome RunTransfer(CacheEntry& entry, TransferKind kind);

// Write callbacks: into a std::string, or to the client and the entry's
// .head / .dat file at once.
size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer);
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry);
size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry);

// The value of header name (exact case) in a raw header block: the first
// matching line, the status line never, the value from two characters after
// the colon up to the CR. Position and length of the value when asked.
bool FindHeaderValue(std::string_view block, const std::string& name, std::string* value,
                     size_t* position = nullptr, size_t* length = nullptr);

// Seconds since 1970 of an HTTP date; -1 when the text is not a date.
int64_t ParseHttpDate(const std::string& text);
