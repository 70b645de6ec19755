/*
 * Checks which program is started for a document and which arguments it receives, using fake shell
 * scripts placed first on PATH. A test builds a FakeDesktop, makes the call and reads the recorded
 * arguments back from a file, since the started program runs detached. PATH and DISPLAY belong to
 * the whole process, so the fixture saves them when built and restores them when destroyed.
 */
#include "support/Desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "support/Paths.h"

namespace {

// A fake opener on PATH that records its arguments, one per line.
struct FakeDesktop {
  TempDir bin;
  std::string savedPath, savedDisplay;
  std::string record;
  FakeDesktop() {
    record = bin.file("args.txt");
    // The script writes to a ".part" file and renames it, so the record appears only once it is
    // complete. Writing it directly would let arguments() read a half-written file.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                         ".part'\nmv '" + record + ".part' '" + record + "'\n";
    std::string opener = bin.write("xdg-open", script);
    ::chmod(opener.c_str(), 0755);
    std::string viewer = bin.write("viewer", script);
    ::chmod(viewer.c_str(), 0755);
    savedPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    savedDisplay = ::getenv("DISPLAY") ? ::getenv("DISPLAY") : "";
    ::setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeDesktop() {
    ::setenv("PATH", savedPath.c_str(), 1);
    // An empty saved value stands for a variable that was not set, so it is removed again rather
    // than set to "".
    if (savedDisplay.empty())
      ::unsetenv("DISPLAY");
    else
      ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  }
  // The arguments the opener got, waiting for the detached process.
  std::string arguments() const {
    // Waits at most 200 times 10 ms, about two seconds, so a program that was not started fails
    // the comparison instead of hanging the test.
    for (int i = 0; i < 200 && !pathExists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TempDir::read(record);
  }
};

}  // namespace

TEST(Desktop, NoDesktopMeansFalseAndNothingStarted) {
  FakeDesktop fake;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::string file = fake.bin.write("letter.pdf", "%PDF");
  EXPECT_FALSE(hasDesktop());
  EXPECT_FALSE(openDocWithPath(file));
  // The opener would run detached, so a wrongly started one needs a moment before its record could
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pathExists(fake.record));
}

TEST(Desktop, PathIsOneArgumentWhateverItHolds) {
  FakeDesktop fake;
  ::setenv("DISPLAY", ":99", 1);
  ASSERT_TRUE(hasDesktop());
  std::string file = fake.bin.write("a b; $(touch pwned) '\".pdf", "%PDF");
  EXPECT_TRUE(openDocWithPath(file));
  // One line means one argument: a name split at its spaces would give several.
  EXPECT_EQ(fake.arguments(), file + "\n");
  EXPECT_FALSE(pathExists(fake.bin.file("pwned")));
  EXPECT_FALSE(openDocWithPath(fake.bin.file("missing.pdf")));
}

TEST(Desktop, LeadingDashIsNeverAnOption) {
  FakeDesktop fake;
  ::setenv("DISPLAY", ":99", 1);
  fake.bin.write("-v.pdf", "%PDF");
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(fake.bin.path());
  // The relative name must arrive as a full path, which starts with "/" and so cannot be taken for
  // an option.
  EXPECT_TRUE(openDocWithPath("-v.pdf"));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(fake.arguments(), fake.bin.file("-v.pdf") + "\n");
}

TEST(Desktop, OpenWithANamedApplication) {
  FakeDesktop fake;
  std::string file = fake.bin.write("data.csv", "a");
  EXPECT_TRUE(openDocWithApp(file, "viewer", false));
  EXPECT_EQ(fake.arguments(), file + "\n");
  EXPECT_FALSE(openDocWithApp(file, "no-such-program-here", true));
}

TEST(Desktop, AppPathForBundleID) {
  FakeDesktop fake;
  EXPECT_EQ(appPathForBundleID("viewer"), fake.bin.file("viewer"));
  TempDir data;
  data.write("applications/org.example.Sheets.desktop", "[Desktop Entry]\n");
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // An identifier that is no program on PATH is looked up as a desktop entry under the user's data
  // folder.
  EXPECT_EQ(appPathForBundleID("org.example.Sheets"),
            data.file("applications/org.example.Sheets.desktop"));
  EXPECT_EQ(appPathForBundleID("org.example.None"), std::nullopt);
  EXPECT_EQ(appPathForBundleID("../x"), std::nullopt);
  ::unsetenv("XDG_DATA_HOME");
}
