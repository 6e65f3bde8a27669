#pragma once

struct CacheEntry;

// The MP4 seek: response header with a corrected Content-Length, the movie
// head rewritten for the start time, then (through cache use) the media from
// the resume offset. False when the request has been answered in full.
bool DeliverSeek(CacheEntry& entry, bool connected, bool& valid);
