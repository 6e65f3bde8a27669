#pragma once
#include <cstddef>

namespace proxy {

// The libcurl write callbacks of the transfers: into a std::string, or to
// the client and the entry's .head / .dat file at once.
size_t MemorySink(char* bytes, size_t size, size_t count, void* buffer);
size_t HeaderTeeSink(char* bytes, size_t size, size_t count, void* entry);
size_t BodyTeeSink(char* bytes, size_t size, size_t count, void* entry);
// A part of a movie into the entry's mp4Head, up to its partLimit (then the
// transfer ends: the rest is not wanted); nothing of an answer that is not
// the range asked for.
size_t PartSink(char* bytes, size_t size, size_t count, void* entry);
// The header lines of a ranged answer, kept for its check (the part asked
// for, of the version held) before its first body byte is taken.
size_t PartHeaderSink(char* bytes, size_t size, size_t count, void* entry);

struct CacheEntry;
// The body tee gathers what the library delivers into blocks of up to
// 1 MiB: one send to the client and one write to the .dat per block. A
// block goes out when it is full or its first byte has waited kGatherAge;
// FlushBodyTee sends (and stores) what is gathered, as the transfer's
// progress check does and its end must. False when the client has gone.
bool FlushBodyTee(CacheEntry& entry, bool onlyWhenAged);
// Between blocks of a transfer: sends what has waited, and looks (now and
// then) whether the client, or a fill's last reader, is still there. False
// when the transfer is to end.
bool TransferGoesOn(CacheEntry& entry);

}  // namespace proxy
