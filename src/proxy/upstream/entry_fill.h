#pragma once
#include "platform/cache_file.h"
#include "proxy/entry/entry_table.h"

namespace proxy {

struct CacheEntry;

enum class FillStart {
  Started,  // the fill runs; the request reads what it writes
  Busy,     // another request writes the entry: follow that one
  NoFiles,  // the entry's files cannot be made: serve without the cache
};

// A fill moves a download or a resume from the upstream into the entry's
// files on a thread of its own, apart from any client: every request that
// wants the bytes reads them from the files as they arrive, the one that
// started it included. So no client waits on another, a reply never depends
// on the reader that happened to come first, and the fill ends when its
// last reader has gone.
//
// A new download makes the .head and .dat anew (logged "NEW FILE" by the
// caller); a range fill fetches the bytes of `claim` (the request's claim on
// the .dat `body`, the version it reads) with that version's validator and
// writes them at their offset, and ends the claim (logged "RESUMING" here,
// once it has started).
FillStart StartDownloadFill(const CacheEntry& request);
FillStart StartRangeFill(const CacheEntry& request, const platform::FileIdentity& body, const RangeClaim& claim);

}  // namespace proxy
