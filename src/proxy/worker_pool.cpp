#include "proxy/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "proxy/socket.h"

WorkerPool::WorkerPool(size_t workers, Handler handler) : handler_(std::move(handler)) {
  for (size_t i = 0; i < workers; ++i) {
    try {
      std::thread(&WorkerPool::Work, this).detach();
    } catch (const std::system_error&) {
      if (i > 0) break;  // fewer workers than asked for: the queue waits longer
      throw "Could not start the workers";
    }
  }
}

size_t WorkerPool::DefaultWorkerCount() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(256, cores * 128);
}

void WorkerPool::Submit(std::unique_ptr<Socket> connection) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    connections_.push_back(std::move(connection));
  }
  queued_.notify_one();
}

void WorkerPool::Work() {
  for (;;) {
    std::unique_ptr<Socket> connection;
    {
      std::unique_lock<std::mutex> lock(lock_);
      queued_.wait(lock, [&] { return !connections_.empty(); });
      connection = std::move(connections_.front());
      connections_.pop_front();
    }
    handler_(std::move(connection));
  }
}
