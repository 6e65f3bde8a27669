#pragma once

namespace proxy {

struct CacheEntry;

// Answers one media request: replay, revalidation, new download, resume,
// following another request's download, or MP4 seek, each decision traced
// in the debug log.
void DeliverMedia(CacheEntry& entry, bool connected);

}  // namespace proxy
