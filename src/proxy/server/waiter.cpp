#include "proxy/server/waiter.h"

#include <algorithm>

namespace proxy {

Waiter::Waiter(std::chrono::milliseconds arrivalLimit, Ready ready)
    : arrivalLimit_(arrivalLimit), ready_(std::move(ready)), thread_(&Waiter::Run, this) {}

Waiter::~Waiter() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  readiness_.Wake();
  thread_.join();
}

void Waiter::Park(std::unique_ptr<Socket> socket) {
  std::string head;
  if (Arrive(&socket, &head)) ready_(std::move(socket), std::move(head));
}

bool Waiter::Arrive(std::unique_ptr<Socket>* socket, std::string* head) {
  Connection connection{std::move(*socket), std::string(), Clock::now() + arrivalLimit_};
  HeadProgress progress = connection.socket->ReceiveHeadPart(&connection.head);
  if (progress != HeadProgress::Waiting) {
    if (!Servable(connection, progress)) return false;  // closed without a reply
    *socket = std::move(connection.socket);
    *head = std::move(connection.head);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    arriving_.push_back(std::move(connection));
  }
  readiness_.Wake();
  return false;
}

void Waiter::Run() {
  for (;;) {
    long timeout = -1;
    if (!deadlines_.empty()) {
      // Rounded up: a wait that ends just before the deadline would spin.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.front().first - Clock::now());
      timeout = std::max<long>(0, static_cast<long>(left.count()));
    }
    for (uint64_t token : readiness_.Wait(timeout)) {
      if (token != platform::ReadinessSet::kWakeToken) {
        Advance(token);
        continue;
      }
      std::vector<Connection> arrived;
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) return;
        arrived.swap(arriving_);
      }
      Watch(std::move(arrived));
    }
    Expire();
  }
}

void Waiter::Watch(std::vector<Connection> arrived) {
  for (Connection& connection : arrived) {
    const uint64_t id = nextId_++;
    if (!readiness_.WatchReadable(connection.socket->handle(), id)) continue;  // no room: closed
    deadlines_.emplace_back(connection.deadline, id);
    waiting_.emplace(id, std::move(connection));
  }
}

void Waiter::Advance(uint64_t id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  HeadProgress progress = it->second.socket->ReceiveHeadPart(&it->second.head);
  if (progress == HeadProgress::Waiting) return;
  // Forgotten while this thread still holds the descriptor: once handed on,
  // it may be closed and its number given to a new connection.
  readiness_.Forget(it->second.socket->handle());
  Connection connection = std::move(it->second);
  waiting_.erase(it);
  Finish(std::move(connection), progress);
}

void Waiter::Expire() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.front().first <= now) {
    auto it = waiting_.find(deadlines_.front().second);
    deadlines_.pop_front();
    if (it == waiting_.end()) continue;  // went on in time
    readiness_.Forget(it->second.socket->handle());
    waiting_.erase(it);  // closed without a reply
  }
}

bool Waiter::Servable(const Connection& connection, HeadProgress progress) {
  // A peer that closed early is served with the lines it completed; with
  // none, or with a head too long, there is nothing to answer.
  return progress == HeadProgress::Complete || (progress == HeadProgress::Ended && !connection.head.empty());
}

void Waiter::Finish(Connection connection, HeadProgress progress) {
  if (Servable(connection, progress)) ready_(std::move(connection.socket), std::move(connection.head));
}

}  // namespace proxy
