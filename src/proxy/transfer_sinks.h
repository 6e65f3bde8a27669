#pragma once
#include <cstddef>

// The libcurl write callbacks of the transfers: into a std::string, or to
// the client and the entry's .head / .dat file at once.
size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer);
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry);
size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry);
