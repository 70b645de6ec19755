// End-to-end tests of brevora serve: the program is started on a copy of an
// example, and spoken to over HTTP as a browser would (and as another site's
// page or a rebound DNS name would try to).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "app/RunBrevora.h"
#include "app/ServeProcess.h"

using namespace testing_app;

namespace fs = std::filesystem;

namespace {

// A TCP connection to the server that sends what the test says, as a
// careless or hostile client would; closed when it goes.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool open() const { return fd_ >= 0; }
  void send(const std::string& text) {
    if (fd_ >= 0) ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // True once the server has closed the connection (what it sent first is
  // read and dropped); waits at most the time given.
  bool closedByServer(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    do {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, within.count() ? 100 : 0) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  int fd_ = -1;
};

// A path as a query value.
std::string query(const std::string& value) {
  return httplib::detail::params_to_query_str({{"v", value}}).substr(2);
}

// The enabled state of the dialog control with the tag in a status; none
// when the dialog has no such control.
std::optional<bool> enabledOf(const std::string& status, int tag) {
  const std::size_t at = status.find("{\"tag\":" + std::to_string(tag) + ",");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t e = status.find("\"enabled\":", at);
  return status.compare(e + 10, 4, "true") == 0;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(Serve, RefusesRequestsWithoutTheTokenOrFromAnotherSite) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0) << s.url;
  const std::string self = "127.0.0.1:" + std::to_string(s.port);
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", {}, "/api/state", 403},
      {"wrong token", {{"X-Brevora-Token", std::string(64, '0')}}, "/api/state", 403},
      {"token in the query", {}, "/api/state?token=" + s.token, 200},
      {"token in the header", s.auth(), "/api/state", 200},
      {"token in the cookie",
       {{"Cookie", "a=b; brevora_token_" + std::to_string(s.port) + "=" + s.token}},
       "/api/state",
       200},
      {"cookie of another port", {{"Cookie", "brevora_token_1=" + s.token}}, "/api/state", 403},
      {"the page without a token", {}, "/", 403},
      {"foreign Origin",
       {{"X-Brevora-Token", s.token}, {"Origin", "http://evil.example"}},
       "/api/state",
       403},
      {"Origin of another port",
       {{"X-Brevora-Token", s.token}, {"Origin", "http://127.0.0.1:1"}},
       "/api/state",
       403},
      {"own Origin",
       {{"X-Brevora-Token", s.token}, {"Origin", "http://" + self}},
       "/api/state",
       200},
      {"rebound DNS name",
       {{"X-Brevora-Token", s.token}, {"Host", "evil.example:" + std::to_string(s.port)}},
       "/api/state",
       403},
      {"localhost",
       {{"X-Brevora-Token", s.token}, {"Host", "localhost:" + std::to_string(s.port)}},
       "/api/state",
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.client().Get(c.path, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r->body, "");
    }
  }
  // A refused POST does nothing either: the action never starts.
  auto r = s.client().Post("/api/action", {{"Origin", "http://evil.example"}}, "name=run",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(contains(s.get("/api/status")->body, "\"busy\":null"));
  // The page itself, once with its token, hands out the cookie.
  auto page = s.client().Get("/?token=" + s.token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(contains(page->get_header_value("Set-Cookie"), "HttpOnly; SameSite=Strict"));
}

TEST(Serve, ListensOnTheLoopbackAddressOnlyAndStopsOnCtrlC) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp"});
  ASSERT_GT(s.port, 0) << s.url;
  // /proc/net/tcp: local address 0100007F (127.0.0.1) with the port, listening (0A).
  char needle[32];
  std::snprintf(needle, sizeof needle, ":%04X", s.port);
  bool found = false;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);) {
      if (!contains(line, std::string(needle) + " ") || !contains(line, " 0A ")) continue;
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if (local.substr(local.find(':')) != needle) continue;
      found = true;
      EXPECT_EQ(local, std::string("0100007F") + needle) << file;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(s.stop(), 0);
}

TEST(Serve, OpensOnlyFilesInsideTheProjectsFolderAndTheNamedOnes) {
  const std::string dir = copyExample("tickets");
  const std::string other = makeTempDir();
  writeFile(other + "/outside.csv", "Ticket\n1\n");
  const std::string named = makeTempDir();
  writeFile(named + "/named.csv", "Ticket\n7\n8\n");
  fs::create_symlink(other + "/outside.csv", dir + "/link.csv");
  Serve s({dir + "/Tickets.qxp", named});
  ASSERT_GT(s.port, 0);
  const std::string state = s.get("/api/state")->body;
  EXPECT_TRUE(contains(state, named + "/named.csv")) << state;
  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {other + "/outside.csv", 403},
      {dir + "/link.csv", 403},  // a link out of the folder
      {dir + "/../" + fs::path(other).filename().string() + "/outside.csv", 403},
      {"/etc/passwd", 403},
      {"tickets.csv", 403},         // relative
      {dir + "/Tickets.qxp", 403},  // not a data file type
      {named + "/named.csv", 202},
      {dir + "/tickets.csv", 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s.post("/api/data", httplib::detail::params_to_query_str({{"path", c.path}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    s.waitIdle();
  }
  EXPECT_TRUE(contains(s.get("/api/state")->body, "\"records\":40"));
  auto out = s.get("/api/output?path=" + query(other + "/outside.csv"));
  EXPECT_EQ(out->status, 403);
  // Request bodies have a limit.
  auto big = s.post("/api/data", "path=" + std::string(2 << 20, 'a'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST(Serve, PreviewDrawsAnyRecordAndTheBoxesCanBeNumbered) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  auto png = s.get("/api/preview.png?record=5&page=1");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200) << png->body;
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  EXPECT_FALSE(png->get_header_value("X-Brevora-Draw-Ms").empty());
  auto missing = s.get("/api/preview.png?record=99");
  EXPECT_EQ(missing->status, 422);
  EXPECT_TRUE(contains(missing->body, "no record 99")) << missing->body;
  EXPECT_EQ(s.get("/api/preview.png?page=2")->status, 422);
  EXPECT_EQ(s.get("/api/preview.png?zoom=1000")->status, 400);

  const std::string boxes = s.get("/api/boxes?page=1")->body;
  EXPECT_TRUE(contains(boxes, "{\"id\":3,\"kind\":3,\"name\":\"Ticket 3\",\"frameNumber\":3"))
      << boxes;
  // Box 3 gets frame number 9 through the palette's frame number button and
  // its dialog.
  ASSERT_EQ(s.post("/api/select", "box=3")->status, 200);
  EXPECT_EQ(s.post("/api/select", "box=999")->status, 404);
  ASSERT_EQ(s.post("/api/palette", "type=click&tag=18")->status, 202);
  const std::string dialog =
      s.waitStatus([](const std::string& b) { return contains(b, "\"dialog\":{"); });
  ASSERT_TRUE(contains(dialog, "\"tag\":3,\"kind\":\"field\"")) << dialog;
  EXPECT_EQ(s.get("/api/boxes")->status, 503);  // the host waits for the dialog
  ASSERT_EQ(s.post("/api/event", "type=text&tag=3&text=9")->status, 200);
  ASSERT_EQ(s.post("/api/event", "type=click&tag=1")->status, 200);
  s.waitStatus([](const std::string& b) { return contains(b, "\"done\":true"); });
  EXPECT_TRUE(contains(s.get("/api/boxes")->body,
                       "\"id\":3,\"kind\":3,\"name\":\"Ticket 3\",\"frameNumber\":9"));
  // The action saved the project.
  EXPECT_TRUE(contains(shell("'" + brevoraPath() + "' info '" + dir + "/Tickets.qxp' --json"),
                       "\"frameNum\":9"));
}

TEST(Serve, TheRunDialogIsAFormWithItsOwnHandlersAndTheRunWritesThePDF) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  ASSERT_EQ(s.post("/api/action", "name=run")->status, 202);
  std::string st = s.waitStatus([](const std::string& b) { return contains(b, "\"dialog\":{"); });
  ASSERT_TRUE(contains(st,
                       "\"tag\":6,\"kind\":\"field\",\"x\":180,\"y\":337,\"width\":60,\"height\":"
                       "22,\"enabled\":true,\"text\":\"4\""))
      << st;
  // Cut-and-stack turns the step to 1 (the dialog's handler, not the page).
  ASSERT_EQ(s.post("/api/event", "type=check&tag=15&value=1")->status, 200);
  st = s.waitStatus([](const std::string& b) { return contains(b, "\"text\":\"1\""); });
  EXPECT_TRUE(contains(st,
                       "\"tag\":6,\"kind\":\"field\",\"x\":180,\"y\":337,\"width\":60,\"height\":"
                       "22,\"enabled\":true,\"text\":\"1\""))
      << st;
  // The output pop-up's handler: a merged document leaves the static underlay
  // (13) and the background column (17) off; a PDF style enables the
  // background, and the underlay once only the variable data is exported (12).
  EXPECT_EQ(enabledOf(st, 13), false);
  EXPECT_EQ(enabledOf(st, 17), false);
  ASSERT_EQ(s.post("/api/event", "type=choose&tag=11&value=2")->status, 200);  // Default
  st = s.waitStatus([](const std::string& b) { return enabledOf(b, 17) == true; });
  EXPECT_EQ(enabledOf(st, 17), true);
  EXPECT_EQ(enabledOf(st, 13), false);
  ASSERT_EQ(s.post("/api/event", "type=check&tag=12&value=1")->status, 200);
  st = s.waitStatus([](const std::string& b) { return enabledOf(b, 13) == true; });
  EXPECT_EQ(enabledOf(st, 13), true);
  ASSERT_EQ(s.post("/api/event", "type=check&tag=12&value=0")->status, 200);
  ASSERT_EQ(s.post("/api/event", "type=click&tag=1")->status, 200);
  st = s.waitStatus(
      [](const std::string& b) { return contains(b, "\"result\":{\"action\":\"run\""); });
  const std::string pdf = dir + "/Brevora/Tickets_1-40.pdf";
  EXPECT_TRUE(contains(st, "\"path\":\"" + pdf + "\",\"pages\":10")) << st;
  EXPECT_EQ(pages(pdf), 10);
  // Cut and stack: the first page shows records 1, 11, 21, 31.
  const std::string first = pageText(pdf, 1);
  EXPECT_TRUE(contains(first, "No. 0011")) << first;
  auto served = s.get("/api/output?path=" + query(pdf));
  ASSERT_EQ(served->status, 200);
  EXPECT_EQ(served->body.substr(0, 5), "%PDF-");
  auto picture = s.get("/api/output?view=first-page&path=" + query(pdf));
  ASSERT_EQ(picture->status, 200);
  EXPECT_EQ(picture->body.substr(1, 3), "PNG");
}

TEST(Serve, ThePalettesControlsTableAndButtonsComeFromThePalette) {
  const std::string dir = copyExample("tickets");
  const std::string other = makeTempDir();
  writeFile(other + "/outside.csv", "Ticket\n1\n");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  const std::string palette = s.get("/api/palette")->body;
  EXPECT_TRUE(contains(palette, "\"tag\":20,\"kind\":\"table\"")) << palette;
  EXPECT_TRUE(contains(palette, "\"rows\":[[\"Ticket\"]]")) << palette;
  EXPECT_TRUE(contains(palette, "\"tag\":15,\"kind\":\"button\"")) << palette;
  // The choose button is answered only with a file of the allowed folders.
  EXPECT_EQ(s.post("/api/palette", "type=file&path=" + query(other + "/outside.csv"))->status, 403);
  EXPECT_EQ(s.post("/api/palette", "type=launch&text=x")->status, 400);
  // The palette's frame number button opens its dialog for the selected box.
  ASSERT_EQ(s.post("/api/select", "box=2")->status, 200);
  ASSERT_EQ(s.post("/api/palette", "type=click&tag=18")->status, 202);
  const std::string dialog =
      s.waitStatus([](const std::string& b) { return contains(b, "\"dialog\":{"); });
  ASSERT_TRUE(contains(dialog, "\"tag\":3,\"kind\":\"field\"")) << dialog;
  ASSERT_EQ(s.post("/api/event", "type=text&tag=3&text=12")->status, 200);
  ASSERT_EQ(s.post("/api/event", "type=click&tag=1")->status, 200);
  s.waitStatus(
      [](const std::string& b) { return contains(b, "\"action\":\"palette\",\"done\":true"); });
  EXPECT_TRUE(contains(s.get("/api/boxes")->body,
                       "\"id\":2,\"kind\":3,\"name\":\"Ticket 2\",\"frameNumber\":12"));
  // A double-click on the table's row types its placeholder at the caret of
  // the selected text box, and the action saves the project.
  ASSERT_EQ(s.post("/api/select", "box=1&at=0")->status, 200);
  ASSERT_EQ(s.post("/api/palette", "type=double-click&tag=20&value=0")->status, 202);
  s.waitStatus([](const std::string& b) { return contains(b, "\"busy\":null"); });
  EXPECT_TRUE(contains(readFile(dir + "/Tickets.qxp"), "&lt;&lt;Ticket&gt;&gt;Harbour"));
}

TEST(Serve, OpenHandsTheBrowserAFileWithTheAddressNotTheToken) {
  const std::string dir = copyExample("tickets");
  const std::string bin = makeTempDir();
  const std::string seen = makeTempDir();
  // The desktop's opener, as a stand-in that keeps what it was given; the
  // file "mode" appears last and whole (renamed into place), so the test
  // reads nothing half written.
  writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + seen +
                                   "/args'\ncat \"$1\" > '" + seen +
                                   "/content'\nstat -c %a \"$1\" > '" + seen + "/mode.new'\nmv '" +
                                   seen + "/mode.new' '" + seen + "/mode'\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  const std::string path = "PATH=" + bin + ":" + std::getenv("PATH");
  Serve s({dir + "/Tickets.qxp", "--open"}, {path, "DISPLAY=:0"});
  ASSERT_GT(s.port, 0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(seen + "/mode") && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string args = readFile(seen + "/args");
  EXPECT_EQ(args.substr(0, 2), "1\n") << args;  // one argument: a file
  EXPECT_FALSE(contains(args, s.token)) << args;
  EXPECT_TRUE(contains(readFile(seen + "/content"), s.url));
  EXPECT_EQ(readFile(seen + "/mode"), "600\n");
}

TEST(Serve, ThePlugInsMessagesReachThePageOnce) {
  const std::string dir = copyExample("tickets");
  fs::remove(dir + "/tickets.csv");
  Serve s({dir + "/Tickets.qxp"});
  ASSERT_GT(s.port, 0);
  ASSERT_EQ(s.post("/api/action", "name=run")->status, 202);
  const std::string st =
      s.waitStatus([](const std::string& b) { return contains(b, "\"action\":\"run\""); });
  EXPECT_TRUE(contains(st, "\"message\":\"No data source is loaded.")) << st;
  EXPECT_TRUE(contains(st, "\"ran\":false")) << st;
  EXPECT_FALSE(contains(s.get("/api/status")->body, "No data source"));
}

TEST(Serve, CtrlCDuringADialogSavesNothing) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  const std::string before = readFile(dir + "/Tickets.qxp");
  ASSERT_EQ(s.post("/api/action", "name=run")->status, 202);
  s.waitStatus([](const std::string& b) { return contains(b, "\"dialog\":{"); });
  ASSERT_EQ(s.post("/api/event", "type=check&tag=15&value=1")->status, 200);
  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(readFile(dir + "/Tickets.qxp"), before);
  EXPECT_FALSE(fs::exists(dir + "/Brevora/Tickets_1-40.pdf"));
}

TEST(Serve, IdleAndSlowClientsDoNotHoldUpTheTokenHolder) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  // 200 connections that send nothing, and 20 that send their request's
  // head one line a second.
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(s.port));
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConnection>(s.port));
    slow.back()->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                      "\r\n");
  }
  ASSERT_TRUE(idle.back()->open() && slow.back()->open());
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& c : slow) c->send("X-Slow: 1\r\n");
      for (int i = 0; i < 20 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Requests with the token meanwhile, answered at once (the bound is
  // generous for a busy machine; here they take a few milliseconds).
  double slowest = 0;
  for (const char* path : {"/api/status", "/api/state", "/api/status", "/api/boxes?page=1"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto r = s.get(path);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(ms, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  RecordProperty("slowest_ms", std::to_string(slowest));
  // Every idle connection was taken (none dropped from a full queue) and
  // is kept until its time is up.
  int closedEarly = 0;
  for (auto& c : idle) closedEarly += c->closedByServer(std::chrono::milliseconds(0));
  EXPECT_EQ(closedEarly, 0);
  // A head that takes longer than its time is cut off, and so is a
  // connection that waits longer than its time for a request.
  EXPECT_TRUE(slow.front()->closedByServer(std::chrono::seconds(30)));
  EXPECT_TRUE(idle.front()->closedByServer(std::chrono::seconds(30)));
  stop = true;
  trickle.join();
  idle.clear();
  slow.clear();
  auto after = s.get("/api/state");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(s.stop(), 0);
}

// The records and columns /api/state gives.
std::string recordsOf(const Serve& s) {
  const std::string st = s.get("/api/state")->body;
  const std::size_t at = st.find("\"records\":");
  return at == std::string::npos ? st : st.substr(at, st.find(']', at) - at + 1);
}

TEST(Serve, PastesUpToTheRequestLimitAreTakenAndEachPasteIsShown) {
  const std::string dir = copyExample("tickets");
  Serve s({dir + "/Tickets.qxp", "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  // A form of exactly 1 MiB: a column and one record with a long value.
  std::string form = "type=paste&text=Ticket%0A";
  form += std::string((1 << 20) - form.size(), 'a');
  auto r = s.post("/api/palette", form);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202) << r->body;
  s.waitIdle();
  EXPECT_EQ(recordsOf(s), "\"records\":1,\"columns\":[\"Ticket\"]");
  auto over = s.post("/api/palette", form + "a");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_TRUE(contains(over->body, "larger than 1048576 bytes")) << over->body;
  // A second paste (into the same clipboard file) replaces the first: in
  // the state, the preview, and as an action the page sees end.
  ASSERT_EQ(s.post("/api/palette", "type=paste&text=Ticket%0A1%0A2%0A")->status, 202);
  const std::string first = s.waitIdle();
  EXPECT_EQ(recordsOf(s), "\"records\":2,\"columns\":[\"Ticket\"]");
  ASSERT_EQ(s.post("/api/palette", "type=paste&text=Ticket%0A5%0A6%0A7%0A")->status, 202);
  const std::string second = s.waitIdle();
  EXPECT_EQ(recordsOf(s), "\"records\":3,\"columns\":[\"Ticket\"]");
  EXPECT_EQ(s.get("/api/preview.png?record=3")->status, 200);
  auto finished = [](const std::string& status) {
    const std::size_t at = status.find("\"finished\":");
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + 11));
  };
  EXPECT_EQ(finished(second), finished(first) + 1) << first << "\n" << second;
  // The paste is saved with the project, so it is kept beside it (for its
  // owner alone), not in the process's temporary folder.
  const std::string kept = dir + "/Tickets.clipboard.txt";
  EXPECT_EQ(readFile(kept).rfind("Ticket\r5\r6\r7", 0), 0u) << readFile(kept);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The data file the project's layout stores, as brevora info tells it.
std::string storedDataFile(const std::string& project) {
  const std::string info = runBrevora({"info", project, "--json"}).out;
  const std::size_t at = info.find("\"settings\":{\"path\":");
  if (at == std::string::npos) return info;
  const std::size_t start = at + 20;
  return info.substr(start, info.find(',', start) - start);
}

TEST(Serve, DataFilesAreTakenThroughTheChooseButtonWithItsRefusals) {
  const std::string dir = copyExample("tickets");
  writeFile(dir + "/empty.csv", "Ticket\n");
  const std::string project = dir + "/Tickets.qxp";
  const std::string before = readFile(project);
  // --data refuses what data use refuses, and stores nothing.
  const RunResult refused = runProgram(
      "/usr/bin/timeout", {"60", brevoraPath(), "serve", project, "--data", dir + "/empty.csv"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(contains(refused.err, "The data contains no records.")) << refused.err;
  EXPECT_EQ(readFile(project), before);
  // So does the page's data file list; the message reaches the page.
  Serve s({project, "--data", dir + "/tickets.csv"});
  ASSERT_GT(s.port, 0);
  const std::string chosen = readFile(project);
  // Beside the project, it is stored relative to the project's folder.
  EXPECT_EQ(storedDataFile(project), "tickets.csv\"");
  auto r = s.post("/api/data", "path=" + query(dir + "/empty.csv"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202) << r->body;
  s.waitIdle();
  EXPECT_TRUE(contains(s.seen(), "The data contains no records.")) << s.seen();
  EXPECT_EQ(recordsOf(s), "\"records\":40,\"columns\":[\"Ticket\"]");
  EXPECT_EQ(readFile(project), chosen);
}

TEST(Serve, PicturesNamedByDataAreReadOnlyInsideTheAllowedFolders) {
  const std::string dir = copyExample("badges");
  const std::string other = makeTempDir();
  fs::copy_file(dir + "/photos/ada.png", other + "/ada.png");
  // The same records three times: every photo outside the folders, missing,
  // and inside.
  const std::string csv = readFile(dir + "/badges.csv");
  const std::regex photo("photos/[a-z]+\\.png");
  writeFile(dir + "/outside.csv", std::regex_replace(csv, photo, other + "/ada.png"));
  writeFile(dir + "/missing.csv", std::regex_replace(csv, photo, dir + "/photos/none.png"));
  writeFile(dir + "/inside.csv", std::regex_replace(csv, photo, dir + "/photos/ada.png"));
  Serve s({dir + "/Badges.qxp"});
  ASSERT_GT(s.port, 0);
  auto previewWith = [&](const std::string& data) {
    EXPECT_EQ(s.post("/api/data", "path=" + query(dir + "/" + data))->status, 202);
    s.waitIdle();
    auto png = s.get("/api/preview.png?record=1");
    EXPECT_EQ(png->status, 200) << png->body;
    return png->body;
  };
  const std::string outside = previewWith("outside.csv");
  s.get("/api/status");
  const std::string told = s.seen();
  EXPECT_TRUE(contains(told, other + "/ada.png: not shown, the file lies outside the folders"))
      << told;
  // The QR codes the process makes in its private temporary folder are
  // its own; nothing else of the shared temporary folder is.
  EXPECT_FALSE(contains(told, "QR")) << told;
  const std::string shared =
      (fs::temp_directory_path() / ("brevora-test-" + std::to_string(::getpid()) + ".png"))
          .string();
  fs::copy_file(dir + "/photos/ada.png", shared, fs::copy_options::overwrite_existing);
  writeFile(dir + "/shared.csv", std::regex_replace(csv, photo, shared));
  EXPECT_TRUE(outside == previewWith("shared.csv"));
  fs::remove(shared);
  s.get("/api/status");
  EXPECT_TRUE(contains(s.seen(), shared + ": not shown")) << shared;
  // Compared as booleans: a PNG printed whole helps nobody.
  EXPECT_TRUE(outside == previewWith("missing.csv"));
  EXPECT_FALSE(outside == previewWith("inside.csv"));
}

}  // namespace
