#pragma once
#include <cstddef>

namespace proxy {

// The process's open descriptors, shared out so that no request fails an
// open for want of one (and takes an entry it cannot read for a missing
// one). A connection waiting for its request holds one descriptor; a
// request being served holds up to kPerRequest (its connection, the
// entry's files, an upstream connection with its resolver's, a share of a
// fill's files). A connection is accepted, and a request served, only while
// there is room for it: the others wait in the listen queue, or in the
// queue of the workers, until descriptors come free.
namespace descriptor_budget {

constexpr size_t kPerRequest = 8;
// Kept free for the rest of the program (its logs, the cleaner, the window).
constexpr size_t kReserve = 32;

// Counts the descriptors the program holds before the proxy starts.
void Start();
// Waits until one more connection may be accepted, and holds room for it
// until ConnectionTaken: many workers may wait in accept at once.
void AwaitConnectionRoom();
void ConnectionTaken();

// Held by a request while it is served: waits for room first (a request
// is always let in when no other is being served).
class Serving {
 public:
  Serving();
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

}  // namespace descriptor_budget

}  // namespace proxy
