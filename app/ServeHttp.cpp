#include "ServeHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

// Every connection is either in waiting_ (the poller owns it) or its
// socket is in active_ (it is in ready_ for a worker to take, or a worker
// serves it). Only the thread that takes a connection out of them closes
// its socket, so a socket number is never closed twice or used after
// another connection got it. stopAll closes what waits and what no worker
// has taken yet, and shuts down (without closing) what is served.

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of a waiting connection that is to be closed at once.
constexpr Clock::time_point kEvicted = Clock::time_point::min();

int millisecondsUntil(Clock::time_point until) {
  const Clock::time_point now = Clock::now();
  if (until <= now) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until the socket can take the events or the time is up.
bool waitForSocket(int fd, short events, Clock::time_point until) {
  for (;;) {
    const int ms = millisecondsUntil(until);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = 0;
  if ((peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One request of a connection: reads end at the request's deadline or its
// byte limit, the answer's writes at the answer's deadline (counted from
// its first write). Bytes read past the request stay for the next one.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string pending, const ConnectionLimits& limits)
      : fd_(fd),
        buffer_(std::move(pending)),
        readUntil_(Clock::now() + limits.requestTime),
        writeTime_(limits.writeTime),
        maxBytes_(limits.maxRequestBytes) {}

  bool is_readable() const override {
    return pos_ < buffer_.size() || waitForSocket(fd_, POLLIN, readUntil_);
  }
  bool is_writable() const override { return waitForSocket(fd_, POLLOUT, writeUntil()); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (pos_ >= buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
      if (readBytes_ >= maxBytes_) return cutOff();
      char chunk[4096];
      for (;;) {
        if (!waitForSocket(fd_, POLLIN, readUntil_)) return cutOff();
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
          buffer_.assign(chunk, static_cast<std::size_t>(n));
          break;
        }
        if (n == 0) return 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      }
    }
    std::size_t n = std::min(size, buffer_.size() - pos_);
    n = std::min(n, maxBytes_ - readBytes_);
    if (n == 0) return cutOff();
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    readBytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const Clock::time_point until = writeUntil();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!waitForSocket(fd_, POLLOUT, until)) return cutOff();
        continue;
      }
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // True when a read or write ran out of time or bytes: whatever the
  // library made of it, the connection ends.
  bool cut() const { return cut_; }
  // The bytes read from the socket that no request has taken yet.
  std::string leftover() const { return buffer_.substr(std::min(pos_, buffer_.size())); }

 private:
  ssize_t cutOff() {
    cut_ = true;
    return -1;
  }
  Clock::time_point writeUntil() const {
    if (!writeUntil_) writeUntil_ = Clock::now() + writeTime_;
    return *writeUntil_;
  }

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t readBytes_ = 0;
  Clock::time_point readUntil_;
  std::chrono::milliseconds writeTime_;
  mutable std::optional<Clock::time_point> writeUntil_;
  std::size_t maxBytes_;
  bool cut_ = false;
};

// Requests from bytes in memory, the answers appended to a string.
class BytesStream : public httplib::Stream {
 public:
  BytesStream(std::string_view in, std::string& out) : in_(in), out_(out) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  bool atEnd() const { return pos_ >= in_.size(); }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string& out_;
};

// The listening loop hands each accepted connection to its task queue; this
// one passes it on at once (to the poller), so accepting never waits.
class HandOver : public httplib::TaskQueue {
 public:
  explicit HandOver(GuardedServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { server_.stopAll(); }

 private:
  GuardedServer& server_;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new HandOver(*this); };
  set_keep_alive_max_count(static_cast<std::size_t>(limits_.requestsPerConnection));
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTime).count()));
  const auto read = std::chrono::duration_cast<std::chrono::microseconds>(limits_.requestTime);
  set_read_timeout(read.count() / 1000000, read.count() % 1000000);
  const auto write = std::chrono::duration_cast<std::chrono::microseconds>(limits_.writeTime);
  set_write_timeout(write.count() / 1000000, write.count() % 1000000);
}

GuardedServer::~GuardedServer() { stopAll(); }

int GuardedServer::bindLoopback(int port) {
  if (port > 0) {
    if (!bind_to_port("127.0.0.1", port)) return 0;
  } else {
    port = bind_to_any_port("127.0.0.1");
    if (port <= 0) return 0;
  }
  ::listen(svr_sock_, static_cast<int>(limits_.maxConnections));
  return port;
}

std::string GuardedServer::answerBytes(std::string_view request) {
  std::string out;
  BytesStream stream(request, out);
  for (int i = 0; i < limits_.requestsPerConnection && !stream.atEnd(); ++i) {
    bool closed = false;
    if (!process_request(stream, false, closed, nullptr) || closed) break;
  }
  return out;
}

void GuardedServer::start() {
  // mutex_ held
  if (started_) return;
  started_ = true;
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  poller_ = std::thread([this] { pollLoop(); });
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    ::close(sock);
    return false;
  }
  start();
  const std::size_t open = waiting_.size() + active_.size();
  if (open >= limits_.maxConnections) {
    // The connection that waited longest for its next request goes (one
    // not already going): the poller closes it at once.
    auto oldest = waiting_.end();
    for (auto c = waiting_.begin(); c != waiting_.end(); ++c)
      if (c->until != kEvicted && (oldest == waiting_.end() || c->until < oldest->until))
        oldest = c;
    if (oldest == waiting_.end()) {
      ::close(sock);
      return false;
    }
    oldest->until = kEvicted;
  }
  Connection c;
  c.fd = sock;
  c.until = Clock::now() + limits_.idleTime;
  waiting_.push_back(std::move(c));
  wake();
  return true;
}

void GuardedServer::wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void GuardedServer::forget(int fd) {
  // mutex_ held
  const auto at = std::find(active_.begin(), active_.end(), fd);
  if (at != active_.end()) active_.erase(at);
}

void GuardedServer::wait(Connection c) {
  std::lock_guard<std::mutex> lock(mutex_);
  forget(c.fd);
  if (stopping_) {
    ::close(c.fd);
    return;
  }
  c.until = Clock::now() + limits_.idleTime;
  waiting_.push_back(std::move(c));
  wake();
}

void GuardedServer::ready(Connection c) {
  // mutex_ held
  ready_.push_back(std::move(c));
  if (idleWorkers_ < ready_.size() && workers_.size() < limits_.workers)
    workers_.emplace_back([this] { workLoop(); });
  readyChanged_.notify_one();
}

void GuardedServer::pollLoop() {
  std::vector<pollfd> fds;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      for (const Connection& c : waiting_) {
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        const int ms = millisecondsUntil(c.until);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    }
    // Without a wake-up descriptor new connections are looked at every
    // 20 ms.
    if (wakeFd_ < 0 && (timeout < 0 || timeout > 20)) timeout = 20;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (wakeFd_ >= 0 && fds[0].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    // Only this thread takes connections out of waiting_, so each polled
    // socket is still there (in the order polled, others added after).
    std::vector<Connection> still;
    std::size_t polled = 1;
    for (Connection& c : waiting_) {
      const bool wasPolled = polled < fds.size() && fds[polled].fd == c.fd;
      const short events = wasPolled ? fds[polled++].revents : 0;
      const bool evicted = c.until == kEvicted;
      if (evicted || (c.until <= now && !(events & POLLIN))) {
        ::close(c.fd);
      } else if (events) {
        active_.push_back(c.fd);
        ready(std::move(c));
      } else {
        still.push_back(std::move(c));
      }
    }
    waiting_ = std::move(still);
  }
}

void GuardedServer::workLoop() {
  for (;;) {
    Connection c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idleWorkers_;
      readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      --idleWorkers_;
      if (stopping_) return;
      c = std::move(ready_.front());
      ready_.pop_front();
    }
    serveOne(std::move(c));
  }
}

void GuardedServer::serveOne(Connection c) {
  bool last = c.served + 1 >= limits_.requestsPerConnection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = last || stopping_;
  }
  DeadlineStream stream(c.fd, std::move(c.pending), limits_);
  bool closed = false;
  const bool ok = process_request(stream, last, closed, nullptr);
  ++c.served;
  if (!ok || closed || last || stream.cut()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      forget(c.fd);
    }
    ::close(c.fd);
    return;
  }
  c.pending = stream.leftover();
  if (!c.pending.empty()) {
    // The next request is here already (sent before this answer).
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      ready(std::move(c));
      return;
    }
  }
  wait(std::move(c));
}

void GuardedServer::stopAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) {
      stopping_ = true;
      return;
    }
    stopping_ = true;
    for (const Connection& c : waiting_) ::close(c.fd);
    for (const Connection& c : ready_) {
      forget(c.fd);
      ::close(c.fd);
    }
    waiting_.clear();
    ready_.clear();
    // A worker reading or writing stops at once; it closes its socket.
    for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
    threads = std::move(workers_);
    readyChanged_.notify_all();
    wake();
  }
  if (poller_.joinable()) poller_.join();
  for (std::thread& t : threads) t.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

}  // namespace app
