#include "proxy/delivery/companion_fetch.h"

#include <exception>
#include <system_error>
#include <utility>

#include "proxy/entry/cache_entry.h"

namespace proxy {

CompanionFetch::~CompanionFetch() {
  if (thread_.joinable()) thread_.join();
}

void CompanionFetch::Start(const CacheEntry& entry) {
  record_ = std::make_unique<CacheEntry>();
  record_->TakeNamesOf(entry);
  record_->client = entry.client;  // the fetch ends when the client has gone
  try {
    thread_ = std::thread([this] {
      try {
        outcome_ = RunTransfer(*record_, TransferKind::CompanionHeaderFetch);
      } catch (const std::exception& e) {  // out of memory: the seek does without a companion
        outcome_.code = -1;
        outcome_.error = e.what();
      }
    });
  } catch (const std::system_error&) {
    record_.reset();
  }
}

std::optional<TransferOutcome> CompanionFetch::Take(CacheEntry& entry) {
  if (!record_) return std::nullopt;
  thread_.join();
  entry.mp4Head = std::move(record_->mp4Head);
  record_.reset();
  return outcome_;
}

}  // namespace proxy
