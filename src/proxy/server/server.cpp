#include "proxy/server/server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/config_keys.h"
#include "core/ini_store.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/server/connection_handler.h"
#include "proxy/server/descriptor_budget.h"
#include "proxy/state/proxy_state.h"
#include "proxy/socket/socket.h"
#include "proxy/upstream/upstream.h"
#include "proxy/server/waiter.h"
#include "proxy/server/worker_pool.h"

namespace proxy {

namespace {

// What the kernel may hold of one connection's unsent reply (it doubles
// the figure for its own bookkeeping). A client that reads nothing pins no
// more than this; a reading one is fed as fast as with the default, which
// grows to megabytes per connection.
constexpr int kSendBufferCap = 256 * 1024;
// A worker waiting in accept looks this often whether it is a spare one
// that has had nothing to do for a while.
constexpr std::chrono::seconds kAcceptWait{10};

// The workers and the waiter outlive every server the thread opens (a
// failed port is followed by another): they are made once and never
// destroyed, as detached threads use them until the process ends.
WorkerPool& Workers() {
  static WorkerPool* pool = new WorkerPool(
      WorkerPool::DefaultWorkerCount(), WorkerPool::kMaxWorkers,
      [](std::unique_ptr<Socket> client, std::string head) {
        const descriptor_budget::Serving serving;
        ConnectionHandler(std::move(client), std::move(head));
      });
  return *pool;
}

Waiter& Arrivals() {
  static Waiter* waiter =
      new Waiter(platform::Scaled(kRequestArrival), [](std::unique_ptr<Socket> client, std::string head) {
        Workers().Submit(std::move(client), std::move(head));
      });
  return *waiter;
}

}  // namespace

bool RunProxyServer(int port) {
  std::string failure;
  try {
    SocketServer server(port, platform::kMaxListenBacklog, 0);
    server.CapSendBuffer(kSendBufferCap);  // inherited by every connection
    WorkerPool& workers = Workers();
    Waiter& waiter = Arrivals();
    const std::chrono::milliseconds stallLimit = platform::Scaled(kSendStall);
    descriptor_budget::Start();
    ProxyServerReady = true;
    // The idle workers wait in accept and serve what they take: a request
    // that came with its connection meets its handler on the thread the
    // kernel woke for it. This thread waits until the socket fails.
    server.LimitAcceptWait(kAcceptWait);  // so that a spare worker can end
    failure = workers.Listen(
        [&](std::unique_ptr<Socket>* client, std::string* head) {
          descriptor_budget::AwaitConnectionRoom();
          std::unique_ptr<Socket> accepted;
          try {
            accepted = server.AcceptLocal(/*nonBlocking=*/true);
          } catch (const std::bad_alloc&) {
            // This connection is lost (closed); the server goes on.
          } catch (...) {
            descriptor_budget::ConnectionTaken();
            throw;
          }
          descriptor_budget::ConnectionTaken();
          if (!accepted) return;  // none came, or not from this machine
          accepted->SetSendStallLimit(stallLimit);
          if (waiter.Arrive(&accepted, head)) *client = std::move(accepted);
        },
        [&server] { server.StopAccepting(); });
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  std::printf("Exception raised: %s\n", failure.c_str());
  std::fflush(stdout);
  return false;
}

void ProxyServerThread() {
  // Each waiting client holds a descriptor until its request arrives.
  platform::RaiseOpenFileLimit();
  InitUpstreamLibrary();
  // Leading digits as a number, 0 when none; out-of-range values stay out
  // of range (and fail to bind) instead of wrapping to another port.
  long value = std::strtol(IniStore::ReadValue("Port", "CONFIG", kConfigFile).c_str(), nullptr, 10);
  int port = value < -1 || value > 65536 ? -1 : static_cast<int>(value);
  LoadUpstreamProxy();
  RunProxyServer(port);
  // A generator seeded per process: an unseeded one sends every instance
  // that finds its port taken to the same "random" port.
  std::mt19937 generator(std::random_device{}());
  for (;;) {
    port = static_cast<int>(generator() % 5000) + 4096;
    IniStore::WriteValue("Port", std::to_string(port), "CONFIG", kConfigFile);
    RunProxyServer(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

}  // namespace proxy
