// The request handling of brevora serve on any bytes: the input is what a
// client sends on one connection (requests one after another). It goes
// through the server's own parsing, gate and routes (GuardedServer's
// answerBytes, the routes of ServeRoutes) to a stand-in for the host behind
// them, which answers at once and counts what it was asked.
//
// Checked: every answer is an HTTP response; an input that does not carry
// the access token gets no success and asks the host for nothing; paths
// outside the allowed folder never reach the host.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "Options.h"
#include "ServeHttp.h"
#include "ServeRoutes.h"
#include "ServeSafety.h"
#include "WebPerson.h"

// The program's list of commands lives in main.cpp, which this target does
// not link; no route asks for it.
const std::vector<const app::CommandSpec*>& app::commandSpecs() {
  static const std::vector<const app::CommandSpec*> kNone;
  return kNone;
}

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 8080;
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_serve: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The host's stand-in: answers at once, ends every action it starts (so the
// next input finds the server idle), and counts the calls.
class FakeHost : public app::ServeHost {
 public:
  explicit FakeHost(std::string folder) : folder_(std::move(folder)) { folders_.add(folder_); }

  int calls = 0;
  std::vector<std::string> paths;  // files the host was handed

  app::WebPerson& person() override { return person_; }
  const app::AllowedFolders& folders() const override { return folders_; }
  bool isDataFile(const std::string& path) const override {
    return fs::path(path).extension() == ".csv";
  }
  bool onMainThread(std::function<void()> job) override {
    job();
    return true;
  }
  void startOnMainThread(std::function<void()> job) override { job(); }
  std::string firstPagePNG(const std::string& pdfPath) override {
    ++calls;
    paths.push_back(pdfPath);
    return {};
  }
  std::string stateJson() override { return ++calls, "{}"; }
  std::string boxesJson(int) override { return ++calls, "[]"; }
  std::string paletteJson() override { return ++calls, "null"; }
  bool selectBox(long long id, std::optional<long long>) override { return ++calls, id == 1; }
  app::Drawing preview(long long record, int, double) override {
    ++calls;
    app::Drawing d;
    if (record > 3)
      d.problem = "no record";
    else
      d.png = "PNG";
    return d;
  }
  std::string uploadFolder() const override { return folder_; }
  std::string layoutJson(int page, long long, int& status) override {
    ++calls;
    status = page > 3 ? 400 : 200;
    return "{}";
  }
  std::string edit(const std::map<std::string, std::string>& fields, int& status) override {
    ++calls;
    status = fields.count("op") ? 200 : 400;
    return "{\"ok\":true}";
  }
  std::string fontsJson() override { return ++calls, "{\"fonts\":[]}"; }
  bool setUnit(const std::string& unit) override { return ++calls, unit == "mm"; }
  bool setMargins(const std::string& margins) override { return ++calls, !margins.empty(); }
  void action(const std::string&) override {
    ++calls;
    person_.end("{}");
  }
  void paletteEvents(std::vector<appkit::Event> events, std::optional<std::string>) override {
    ++calls;
    for (const appkit::Event& e : events) paths.insert(paths.end(), e.paths.begin(), e.paths.end());
    person_.end("{}");
  }

 private:
  std::string folder_;
  app::AllowedFolders folders_;
  app::WebPerson person_;
};

struct Fixture {
  std::string folder;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<app::GuardedServer> server;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* made = new Fixture;
    std::string dir = fs::temp_directory_path().string() + "/fuzz_serve-XXXXXX";
    if (!mkdtemp(dir.data())) fail("no temporary folder");
    made->folder = fs::canonical(dir).string();
    for (const char* name : {"data.csv", "out.pdf"})
      if (FILE* file = std::fopen((made->folder + "/" + name).c_str(), "w")) {
        std::fputs("Ticket\n1\n", file);
        std::fclose(file);
      }
    made->host = std::make_unique<FakeHost>(made->folder);
    made->server = std::make_unique<app::GuardedServer>();
    app::route(*made->server, *made->host, kPort, kToken);
    return made;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  f.host->calls = 0;
  f.host->paths.clear();
  const std::string out = f.server->answerBytes(input);
  (void)f.host->person().statusJson();

  if (!out.empty() && out.rfind("HTTP/1.1 ", 0) != 0) fail("an answer that is no response", out);
  if (input.find(kToken) == std::string_view::npos) {
    if (f.host->calls != 0) fail("the host was asked without the token", input);
    for (std::size_t at = out.find("HTTP/1.1 2"); at != std::string::npos;
         at = out.find("HTTP/1.1 2", at + 1))
      if (at == 0 || out[at - 1] == '\n') fail("a success without the token", input);
  }
  for (const std::string& p : f.host->paths)
    if (p.rfind(f.folder + "/", 0) != 0) fail("a path outside the folder reached the host", p);
  return 0;
}
