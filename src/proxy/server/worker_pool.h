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

// Worker threads that take connections themselves: while the server
// listens, a few idle workers wait in accept on the listening socket, and the
// kernel hands each new connection to one of them; another idle worker takes
// the place of one that took a connection. A worker serves at once a
// connection whose request came with it (the usual case: the kernel hands a
// connection over once its first bytes are there), so no other thread stands
// between a request and its handler, and a worker that finishes takes the
// next waiting connection without sleeping. Connections whose request is
// still arriving go to the waiter, which queues them once it is whole; a
// queued one goes to a worker waiting for the queue, or a new one, or the
// next worker that comes free. Nothing is refused.
//
// Workers block while they serve (on the client, the upstream, or a writer
// they follow): a client that reads nothing holds one until the send stall
// limit. So the pool starts with a generous count and, when every worker is
// busy, grows by one per connection taken or queued up to a cap; workers
// beyond the starting count end after a while without work.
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

  // Waits for a connection, a while at most: sets *connection and *head
  // when it took one whose request is whole (others go to the waiter);
  // throws the socket layer's text when the listening socket fails.
  using Acceptor = std::function<void(std::unique_ptr<Socket>* connection, std::string* head)>;
  // The idle workers run accept until it throws; then stop() makes the
  // accepts still waiting return, and Listen returns the text once no
  // worker runs accept any more (it may refer to the caller's socket).
  std::string Listen(Acceptor accept, const std::function<void()>& stop);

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
  // One connection from the listening socket, the lock let go while it
  // waits; none when the accept brought nothing. A failure of the socket
  // ends listening for every worker.
  using Taken = std::pair<std::unique_ptr<Socket>, std::string>;
  Taken AcceptOne(std::unique_lock<std::mutex>& lock);
  // Whether this worker, come free, is the last at the socket: then one
  // that waits for the queue takes its place, or a new one is counted
  // (true: the caller starts it once the lock is let go).
  bool ReplaceAtTheSocket();
  bool Listening() const { return accept_ && !listenFailed_; }

  const size_t baseWorkers_;
  const size_t maxWorkers_;
  Handler handler_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::pair<std::unique_ptr<Socket>, std::string>> connections_;
  size_t workers_ = 0;  // threads that run Work
  size_t idle_ = 0;     // of those, not serving
  size_t waiting_ = 0;  // of those, waiting for the queue
  size_t accepting_ = 0;  // of those, in accept
  // The listening socket's accept, while the server listens; why it
  // failed, once it has.
  Acceptor accept_;
  bool listenFailed_ = false;
  std::string failure_;
  std::condition_variable listenEnded_;
};

}  // namespace proxy
