#pragma once
// The connections of brevora serve: how long a client may take, how many
// requests a connection carries, and which threads read them. The HTTP
// library parses requests and calls the routes; this server decides when a
// connection gets a thread.
//
// - A connection waits without a thread until its next request's first
//   byte arrives (one thread polls them all), at most idleTime; so idle
//   clients, however many, hold no thread.
// - From its first byte a request, head and body, must arrive whole within
//   requestTime, and at most maxRequestBytes are read for it; a client
//   that sends a header line now and then is closed when the time is up.
// - An answer must be written whole within writeTime.
// - A connection carries at most requestsPerConnection requests.
// - Requests are read and answered by up to `workers` threads, made as
//   requests wait; more waiting connections than that wait in line, each
//   for at most one requestTime of every thread before it.
// - At most maxConnections are kept; a new one beyond that closes the
//   connection that has waited longest for its next request.
//
// Threads: the accepting thread only hands new connections to the polling
// thread; the routes run on the worker threads.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

struct ConnectionLimits {
  // A request's head and body, from its first byte.
  std::chrono::milliseconds requestTime{5000};
  // Waiting for a connection's first or next request.
  std::chrono::milliseconds idleTime{5000};
  // Writing one answer.
  std::chrono::milliseconds writeTime{30000};
  // Bytes read for one request, head and body.
  std::size_t maxRequestBytes = (1 << 20) + (64 << 10);
  int requestsPerConnection = 100;
  std::size_t workers = 64;
  std::size_t maxConnections = 512;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits = {});
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // Binds to 127.0.0.1 on the port (0: a free one), with a listening
  // queue of maxConnections: the library's own holds five, and connections
  // opened faster than that are dropped or wait a second. The port bound,
  // 0 when it cannot be had.
  int bindLoopback(int port);

  // The bytes the server writes back for the bytes a client sends on one
  // connection (requests one after another), through the same parsing and
  // routes as a socket's; no socket, no time limits. For tests and the
  // fuzz target.
  std::string answerBytes(std::string_view request);

  // Closes every connection and ends the threads; the listening loop calls
  // it as it ends (so does the destructor). Waits for the routes running.
  void stopAll();

 private:
  struct Connection {
    int fd = -1;
    std::string pending;  // bytes read past the last request
    int served = 0;
    std::chrono::steady_clock::time_point until;  // waiting: closed then
  };

  bool process_and_close_socket(socket_t sock) override;

  void start();
  void pollLoop();
  void workLoop();
  void serveOne(Connection c);
  void wait(Connection c);
  void ready(Connection c);
  void wake();
  void forget(int fd);

  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<Connection> waiting_;  // polled for their next request
  std::deque<Connection> ready_;     // a request's first bytes arrived
  std::vector<int> active_;          // being served by a worker
  std::size_t idleWorkers_ = 0;
  std::vector<std::thread> workers_;
  std::thread poller_;
  int wakeFd_ = -1;
};

}  // namespace app
