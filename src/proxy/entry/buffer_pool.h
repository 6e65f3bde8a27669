#pragma once
#include <cstddef>
#include <string>

namespace proxy {

// Movie heads run to megabytes. Their buffers are kept for the next seek, so
// that its memory is already mapped: a fresh mapping costs a page fault per
// page, more than reading the head itself. A few, of 32 MiB together at
// most, stay between requests; a larger one (a companion head of tens of
// megabytes) is freed.

// The least a buffer must hold to be kept for later TakeBuffer calls.
constexpr size_t kLargeBuffer = 256 * 1024;

// A text with room for capacity bytes, from the kept buffers when one fits.
// A kept buffer comes with the bytes it held (its length included): callers
// resize it and write over it, so the megabytes a seek needs are not mapped
// anew (and only their growth is zeroed). A large one taken is replaced,
// once the machine is idle, by a spare of that size with every page
// written, so that the next movie's seek finds its buffers mapped too.
std::string TakeBuffer(size_t capacity);

// Gives a large buffer back for later TakeBuffer calls (the caller's text is
// left empty).
void ReturnBuffer(std::string&& buffer);

}  // namespace proxy
