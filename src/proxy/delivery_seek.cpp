#include "proxy/delivery_seek.h"

#include "proxy/cache_entry.h"

// Until the movie head can be rewritten, a seek is answered like a request
// for the whole movie from its start.
bool DeliverSeek(CacheEntry& entry, bool connected, bool& valid) {
  (void)entry;
  (void)connected;
  (void)valid;
  return true;
}
