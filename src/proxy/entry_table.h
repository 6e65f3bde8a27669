#pragma once
#include <string>

// The in-process table of cache entries in use, keyed by hash. Replays may
// share an entry; a request that writes its files holds it alone. Nobody
// waits: a request that cannot have the entry as it needs it does without.
class EntryUse {
 public:
  enum class Access { None, Shared, Exclusive };

  EntryUse() = default;
  ~EntryUse() { Release(); }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;

  // Alone, when nobody holds the entry.
  bool TryExclusive(const std::string& hash);
  // Beside other readers, when nobody writes it.
  bool TryShared(const std::string& hash);
  // From shared to alone, when no other request holds it.
  bool TryUpgrade();
  // From alone to shared, so that other replays may join.
  void Downgrade();
  void Release();

  Access access() const { return access_; }
  bool CanWrite() const { return access_ == Access::Exclusive; }

 private:
  std::string hash_;
  Access access_ = Access::None;
};

// True while any request holds the entry (the cache cleaner leaves it alone).
bool IsEntryInUse(const std::string& hash);
