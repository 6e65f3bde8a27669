#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class Socket;

// A fixed set of worker threads fed by the accept loop: each accepted
// connection waits in the queue for the next free worker, which serves its
// one request from start to end. Nothing is refused; the threads are made
// once, not per connection.
//
// Workers block while they serve (on the client, the upstream, or a writer
// they follow), so their count is generous: enough that clients that send
// nothing or read slowly cannot hold every worker while others wait.
class WorkerPool {
 public:
  using Handler = std::function<void(std::unique_ptr<Socket>)>;
  // Starts the workers; they run for the life of the process.
  WorkerPool(size_t workers, Handler handler);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::unique_ptr<Socket> connection);

  // Workers for this machine: 128 per core, at least 256.
  static size_t DefaultWorkerCount();

 private:
  void Work();

  Handler handler_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<Socket>> connections_;
};
