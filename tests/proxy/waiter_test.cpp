#include "proxy/server/waiter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "proxy/server/worker_pool.h"

namespace proxy {

namespace {

using namespace std::chrono_literals;

// What the waiter handed on, by the peer's descriptor number.
struct Handed {
  std::mutex lock;
  std::condition_variable changed;
  std::map<int, std::string> heads;
  std::vector<std::unique_ptr<Socket>> sockets;  // kept open, as a worker would
};

// The peer's view: true once the waiter closed the connection.
bool ClosedWithin(int peer, std::chrono::milliseconds limit) {
  pollfd p{peer, POLLIN, 0};
  char c;
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

// Each connection: what its peer sends, then (after a pause) sends more or
// closes; what the waiter hands on, or that it closes the connection.
TEST(Waiter, HandsOnCompleteHeadsAndClosesTheRest) {
  struct Case {
    std::string first, later;
    bool closeAfter;
    const char* handed;  // null: closed without being handed on
  };
  const std::string overlong = "GET /" + std::string(kMaxLineLength, 'a');
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", "", false, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"GET /b HTTP/1.1\r\nHo", "st: h\r\n\r\nbody", false, "GET /b HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"", "GET /c HTTP/1.1\r\n\r\n", false, "GET /c HTTP/1.1\r\n\r\n"},
      {"GET /d HTTP/1.1\r\nHost: h\r\nX-", "", true, "GET /d HTTP/1.1\r\nHost: h\r\n"},
      {"GET /e HT", "", true, nullptr},
      {"", "", false, nullptr},                 // silent past the limit
      {"GET /f HTTP/1.1\r\n", "", false, nullptr},  // never finished
      {overlong, "", false, nullptr},
  };
  Handed handed;
  Waiter waiter(600ms, [&](std::unique_ptr<Socket> socket, std::string head) {
    std::lock_guard<std::mutex> lock(handed.lock);
    handed.heads[socket->handle()] = head;
    handed.sockets.push_back(std::move(socket));
    handed.changed.notify_all();
  });
  std::vector<int> peers, ours;
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::send(fds[1], c.first.data(), c.first.size(), 0);
    if (c.closeAfter) ::shutdown(fds[1], SHUT_WR);
    ours.push_back(fds[0]);
    peers.push_back(fds[1]);
    waiter.Park(std::make_unique<Socket>(fds[0]));
  }
  std::this_thread::sleep_for(200ms);
  for (size_t i = 0; i < std::size(cases); ++i)
    if (!cases[i].later.empty()) ::send(peers[i], cases[i].later.data(), cases[i].later.size(), 0);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.handed) {
      std::unique_lock<std::mutex> lock(handed.lock);
      EXPECT_TRUE(handed.changed.wait_for(lock, 2s, [&] { return handed.heads.count(ours[i]) > 0; })) << i;
      EXPECT_EQ(handed.heads[ours[i]], c.handed) << i;
    } else {
      EXPECT_TRUE(ClosedWithin(peers[i], 2s)) << i;
      std::lock_guard<std::mutex> lock(handed.lock);
      EXPECT_EQ(handed.heads.count(ours[i]), 0u) << i;
    }
  }
  for (int peer : peers) ::close(peer);
}

// Workers beyond the starting count are made while every one is busy, up
// to the cap; what comes beyond the cap waits for a worker to free.
TEST(WorkerPool, GrowsWhileAllAreBusyUpToItsCap) {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  // Detached workers use the pool for the rest of the process.
  static WorkerPool* pool = nullptr;
  pool = new WorkerPool(2, 4, [&](std::unique_ptr<Socket>, std::string) {
    std::unique_lock<std::mutex> hold(lock);
    ++running;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
    --running;
    changed.notify_all();
  });
  for (int i = 0; i < 5; ++i) pool->Submit(nullptr, "");
  {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(changed.wait_for(hold, 2s, [&] { return running == 4; }));
    EXPECT_FALSE(changed.wait_for(hold, 200ms, [&] { return running > 4; }));
    release = true;
    changed.notify_all();
  }
  EXPECT_EQ(pool->Workers(), 4u);
  std::unique_lock<std::mutex> hold(lock);
  EXPECT_TRUE(changed.wait_for(hold, 2s, [&] { return running == 0; }));
}

}  // namespace

}  // namespace proxy
