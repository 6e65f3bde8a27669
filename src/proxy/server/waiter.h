#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/epoll.h"
#include "proxy/socket/socket.h"

namespace proxy {

// A request's lines must all have arrived this long after the connection
// was taken.
constexpr std::chrono::seconds kRequestArrival{30};

// Holds accepted connections, all on one thread, until their request head
// has arrived, and only then hands each on with its head: a client that
// sends nothing, or half a request, costs a descriptor and a few bytes,
// never a worker. A head not complete within the arrival limit, or longer
// than a head may be, is closed without a reply.
class Waiter {
 public:
  using Ready = std::function<void(std::unique_ptr<Socket>, std::string head)>;
  // ready is called on the parking thread or the waiter's own.
  Waiter(std::chrono::milliseconds arrivalLimit, Ready ready);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Takes what has arrived at once (a request usually comes with its
  // connection); waits for the rest on the waiter's thread.
  void Park(std::unique_ptr<Socket> connection);
  // The same, for a caller that serves a whole request itself: true when
  // the request came whole with the connection (*connection and *head are
  // the caller's to serve); otherwise the waiter holds the connection until
  // its head is complete (then `ready` gets it) or closes it.
  bool Arrive(std::unique_ptr<Socket>* connection, std::string* head);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    std::unique_ptr<Socket> socket;
    std::string head;
    Clock::time_point deadline;
  };

  void Run();
  void Watch(std::vector<Connection> arrived);
  void Advance(uint64_t id);
  void Expire();
  // A connection that is no longer waiting goes on to its worker, or is closed.
  void Finish(Connection connection, HeadProgress progress);
  static bool Servable(const Connection& connection, HeadProgress progress);

  const std::chrono::milliseconds arrivalLimit_;
  const Ready ready_;
  platform::ReadinessSet readiness_;
  std::mutex lock_;                  // guards arriving_ and stopping_
  std::vector<Connection> arriving_;  // parked, not yet watched
  bool stopping_ = false;
  // The waiter thread's own: connections by id, and their ids in deadline order.
  std::unordered_map<uint64_t, Connection> waiting_;
  std::deque<std::pair<Clock::time_point, uint64_t>> deadlines_;
  uint64_t nextId_ = 0;
  std::thread thread_;
};

}  // namespace proxy
