#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace proxy {

class Socket;

// Worker threads fed by the waiter: each connection whose request has
// arrived waits in the queue for the next free worker, which serves that
// one request from start to end. Nothing is refused.
//
// Workers block while they serve (on the client, the upstream, or a writer
// they follow): a client that reads nothing holds one until the send stall
// limit. So the pool starts with a generous count and, when every worker is
// busy, grows by one per queued request up to a cap; workers beyond the
// starting count end after a while without work.
class WorkerPool {
 public:
  using Handler = std::function<void(std::unique_ptr<Socket>, std::string head)>;
  // Starts `workers` threads; those run for the life of the process (and
  // so must the pool).
  WorkerPool(size_t workers, size_t maxWorkers, Handler handler);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::unique_ptr<Socket> connection, std::string head);
  size_t Workers();

  // Workers for this machine to start with: 128 per core, at least 256.
  static size_t DefaultWorkerCount();
  // At most this many: each costs a thread and its stack's address space.
  static constexpr size_t kMaxWorkers = 1024;

 private:
  // Under the lock, before StartWorker.
  void CountNewWorker();
  // False (and counted out again) when no thread could be made.
  bool StartWorker();
  void Work();

  const size_t baseWorkers_;
  const size_t maxWorkers_;
  Handler handler_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::pair<std::unique_ptr<Socket>, std::string>> connections_;
  size_t workers_ = 0;  // threads that run Work
  size_t idle_ = 0;     // of those, waiting for a connection
};

}  // namespace proxy
