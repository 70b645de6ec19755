#pragma once
// A brevora serve started by a test and spoken to over HTTP as the page
// speaks to it.

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/RunBrevora.h"

namespace testing_app {

// A running brevora serve; stopped with SIGINT when the test ends.
class Serve {
 public:
  // env: NAME=VALUE settings for the program besides the test's own.
  explicit Serve(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> all{brevoraPath(), "serve"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The first line is the address.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = fdopen(out[0], "r");
    std::smatch m;
    if (std::regex_match(line, m,
                         std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      port = std::stoi(m[1]);
      token = m[2];
    }
    url = line;
  }
  ~Serve() { stop(); }

  // SIGINT; answers the exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGINT);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    if (out_) std::fclose(out_);
    out_ = nullptr;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Brevora-Token", token}}; }

  // Every status read is kept (seen()): the server hands each message out
  // with one status only.
  httplib::Result get(const std::string& path) const {
    auto r = client().Get(path, auth());
    if (r && path == "/api/status") seen_ += r->body;
    return r;
  }
  // A post that starts an action (202) makes waitIdle wait for that action's
  // end: it may not have begun when the answer comes.
  httplib::Result post(const std::string& path, const std::string& form) const {
    const long before = finished();
    auto r = client().Post(path, auth(), form, "application/x-www-form-urlencoded");
    if (r && r->status == 202) started_ = before;
    return r;
  }
  // The statuses read so far, messages included.
  const std::string& seen() const { return seen_; }

  // Polls /api/status until the predicate holds (at most 30 s); the last status.
  std::string waitStatus(const std::function<bool(const std::string&)>& done) const {
    std::string body;
    for (int i = 0; i < 300; ++i) {
      auto r = get("/api/status");
      if (r && r->status == 200) {
        body = r->body;
        if (done(body)) return body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return body;
  }

  // The number of actions that have ended, from a status.
  static long finishedOf(const std::string& status) {
    const std::size_t at = status.find("\"finished\":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 11);
  }
  long finished() const {
    auto r = get("/api/status");
    return r && r->status == 200 ? finishedOf(r->body) : -1;
  }
  // Waits until no action runs and the one the last post started has ended
  // (at most 30 s); the last status.
  std::string waitIdle() const {
    const long before = started_;
    started_ = -1;
    return waitStatus([before](const std::string& b) {
      return b.find("\"busy\":null") != std::string::npos && finishedOf(b) > before;
    });
  }

  int port = 0;
  std::string token;
  std::string url;

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int status_ = -1;
  mutable std::string seen_;
  mutable long started_ = -1;  // finished count before the last action a post started
};

}  // namespace testing_app
