#include "base/Launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TempDir.h"

namespace {

// Sets an environment variable (unset: none) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string executable(const TempDir& dir, const std::string& name, const std::string& script) {
  const std::string p = dir.write(name, script);
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(Launcher, FindsOnlyExecutableFilesOnThePath) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a/tool"));  // a folder of that name
  dir.write("b/tool", "not executable");
  const std::string real = executable(dir, "c/tool", "#!/bin/sh\n");
  executable(dir, "tool", "#!/bin/sh\n");  // in the working folder only
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const struct {
    const char* path;  // nullptr: unset
    std::optional<std::string> found;
  } cases[] = {
      {nullptr, std::nullopt},  // the default folders hold no such program
      {"", std::nullopt},       // an empty entry is not the working folder
      {"::", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(unset)");
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(base::findProgram("tool"), c.found);
  }
  {
    ScopedEnv path("PATH", (dir.file("a") + ":" + dir.file("b") + "::" + dir.file("c")).c_str());
    EXPECT_EQ(base::findProgram("tool"), real);
    EXPECT_EQ(base::findProgram("./tool"), "./tool");  // a name with "/" as it is
    EXPECT_EQ(base::findProgram(""), std::nullopt);
  }
  {
    ScopedEnv path("PATH", nullptr);
    EXPECT_TRUE(base::findProgram("sh").has_value());  // from /usr/bin or /bin
  }
  std::filesystem::current_path(cwd);
}

// The desktop launcher hands xdg-open one absolute argument, detached; with
// no screen it starts nothing.
TEST(Launcher, OpensOnTheDesktopWithOneAbsoluteArgument) {
  TempDir dir;
  const std::string record = dir.file("args.txt");
  executable(dir, "bin/xdg-open",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                 ".part'\nmv '" + record + ".part' '" + record + "'\n");
  const std::string file = dir.write("-v $(x).pdf", "%PDF");
  ScopedEnv path("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str());
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  {
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_FALSE(base::hasDesktop());
    EXPECT_FALSE(base::openOnDesktop(file));
  }
  ScopedEnv display("DISPLAY", ":99");
  ASSERT_TRUE(base::hasDesktop());
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(base::openOnDesktop("./sub/../-v $(x).pdf"));
  std::filesystem::current_path(cwd);
  // Detached: wait for it, generously.
  for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TempDir::read(record), file + "\n");
}

}  // namespace
