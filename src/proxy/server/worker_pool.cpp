#include "proxy/server/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/logs.h"
#include "proxy/socket/socket.h"

namespace proxy {

namespace {

// A worker beyond the starting count that finds nothing to do this long
// ends: a burst of clients that read nothing leaves no threads behind.
constexpr std::chrono::seconds kSpareWorkerLife{30};
// Workers waiting in accept at once. More than one, so that connections
// that come together are taken together; few, so that the descriptors
// their connections will need are known before they are accepted
// (descriptor_budget.h), and the other idle workers wait for the queue.
constexpr size_t kAcceptors = 4;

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
      throw std::runtime_error("Could not start the workers");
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
  bool grow = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    connections_.emplace_back(std::move(connection), std::move(head));
    // Workers in accept do not see the queue: without one waiting for it,
    // a new worker takes the connection.
    if (waiting_ < connections_.size() && workers_ < maxWorkers_) {
      CountNewWorker();
      grow = true;
    }
  }
  queued_.notify_one();
  if (grow) StartWorker();  // on failure, the connection waits for a worker to free
}

std::string WorkerPool::Listen(Acceptor accept, const std::function<void()>& stop) {
  std::unique_lock<std::mutex> lock(lock_);
  accept_ = std::move(accept);
  listenFailed_ = false;
  failure_.clear();
  queued_.notify_all();  // the idle workers go to the socket
  listenEnded_.wait(lock, [this] { return listenFailed_; });
  lock.unlock();
  stop();
  lock.lock();
  listenEnded_.wait(lock, [this] { return accepting_ == 0; });
  accept_ = nullptr;
  return failure_;
}

WorkerPool::Taken WorkerPool::AcceptOne(std::unique_lock<std::mutex>& lock) {
  ++accepting_;
  const Acceptor accept = accept_;
  lock.unlock();
  Taken taken;
  bool failed = false;
  std::string failure;
  try {
    accept(&taken.first, &taken.second);
  } catch (const std::runtime_error& e) {
    failed = true;
    failure = e.what();
  }
  lock.lock();
  --accepting_;
  if (failed && !listenFailed_) {
    listenFailed_ = true;
    failure_ = failure;
  }
  if (listenFailed_) listenEnded_.notify_all();
  return taken;
}

// Workers that come free go back to the socket; only when this one was the
// last there does another take its place at once: one waiting for the
// queue, or a new one when none waits.
bool WorkerPool::ReplaceAtTheSocket() {
  if (!Listening() || accepting_ != 0) return false;
  if (waiting_ > 0) {
    queued_.notify_one();
    return false;
  }
  if (workers_ >= maxWorkers_) return false;
  CountNewWorker();
  return true;
}

void WorkerPool::Work() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastWork = Clock::now();
  const auto spare = [&] { return workers_ > baseWorkers_ && Clock::now() - lastWork >= kSpareWorkerLife; };
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    std::unique_ptr<Socket> connection;
    std::string head;
    if (!connections_.empty()) {
      connection = std::move(connections_.front().first);
      head = std::move(connections_.front().second);
      connections_.pop_front();
    } else if (Listening() && accepting_ < kAcceptors) {
      std::tie(connection, head) = AcceptOne(lock);
      if (!connection) {
        if (spare()) break;
        continue;
      }
    } else {
      ++waiting_;
      queued_.wait_for(lock, kSpareWorkerLife);
      --waiting_;
      if (connections_.empty() && !(Listening() && accepting_ < kAcceptors) && spare()) break;
      continue;
    }
    --idle_;
    const bool grow = ReplaceAtTheSocket();
    lock.unlock();
    if (grow) StartWorker();
    handler_(std::move(connection), std::move(head));
    lock.lock();
    ++idle_;
    lastWork = Clock::now();
  }
  --idle_;
  --workers_;
}

}  // namespace proxy
