#include "proxy/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/logs.h"
#include "proxy/socket.h"

namespace proxy {

namespace {

// A worker beyond the starting count that finds nothing to do this long
// ends: a burst of clients that read nothing leaves no threads behind.
constexpr std::chrono::seconds kSpareWorkerLife{30};

}  // namespace

WorkerPool::WorkerPool(size_t workers, size_t maxWorkers, Handler handler)
    : baseWorkers_(std::max<size_t>(1, workers)),
      maxWorkers_(std::max(maxWorkers, baseWorkers_)),
      handler_(std::move(handler)) {
  for (size_t i = 0; i < baseWorkers_; ++i) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      CountNewWorker();
    }
    if (!StartWorker()) {
      if (i > 0) break;  // fewer workers than asked for: the queue waits longer
      throw "Could not start the workers";
    }
  }
}

size_t WorkerPool::DefaultWorkerCount() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(256, cores * 128);
}

void WorkerPool::CountNewWorker() {
  // Idle from the start: a connection queued meanwhile is its to take.
  ++workers_;
  ++idle_;
}

bool WorkerPool::StartWorker() {
  try {
    std::thread(&WorkerPool::Work, this).detach();
    return true;
  } catch (const std::system_error& e) {
    LogFailure("Worker not started: no thread (%s)\n", e.what());
    std::lock_guard<std::mutex> lock(lock_);
    --workers_;
    --idle_;
    return false;
  }
}

size_t WorkerPool::Workers() {
  std::lock_guard<std::mutex> lock(lock_);
  return workers_;
}

void WorkerPool::Submit(std::unique_ptr<Socket> connection, std::string head) {
  bool grow;
  {
    std::lock_guard<std::mutex> lock(lock_);
    connections_.emplace_back(std::move(connection), std::move(head));
    // Every idle worker already has a queued connection to take.
    grow = connections_.size() > idle_ && workers_ < maxWorkers_;
    if (grow) CountNewWorker();
  }
  queued_.notify_one();
  if (grow) StartWorker();  // on failure, the connection waits for a worker to free
}

void WorkerPool::Work() {
  for (;;) {
    std::pair<std::unique_ptr<Socket>, std::string> connection;
    {
      std::unique_lock<std::mutex> lock(lock_);
      while (connections_.empty()) {
        if (queued_.wait_for(lock, kSpareWorkerLife) == std::cv_status::timeout && connections_.empty() &&
            workers_ > baseWorkers_) {
          --idle_;
          --workers_;
          return;
        }
      }
      --idle_;
      connection = std::move(connections_.front());
      connections_.pop_front();
    }
    handler_(std::move(connection.first), std::move(connection.second));
    std::lock_guard<std::mutex> lock(lock_);
    ++idle_;
  }
}

}  // namespace proxy
