#include "proxy/server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "app/config_keys.h"
#include "app/ini_store.h"
#include "platform/tcp.h"
#include "platform/time_scale.h"
#include "proxy/connection_handler.h"
#include "proxy/proxy_state.h"
#include "proxy/socket.h"
#include "proxy/upstream.h"
#include "proxy/worker_pool.h"

namespace {

// The workers outlive every server the thread opens (a failed port is
// followed by another): they are made once.
WorkerPool& Workers() {
  static WorkerPool pool(WorkerPool::DefaultWorkerCount(),
                         [](std::unique_ptr<Socket> client) { ConnectionHandler(std::move(client)); });
  return pool;
}

}  // namespace

bool RunProxyServer(int port) {
  try {
    SocketServer server(port, platform::kMaxListenBacklog, 0);
    server.SetSendStallLimit(platform::Scaled(kSendStall));  // inherited by every connection
    WorkerPool& workers = Workers();
    ProxyServerReady = true;
    for (;;) {
      std::unique_ptr<Socket> client = server.AcceptLocal();
      if (client) workers.Submit(std::move(client));
    }
  } catch (const char* text) {
    std::printf("Exception raised: %s\n", text);
    std::fflush(stdout);
    return false;
  }
}

void ProxyServerThread() {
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
