/*
 * Puts a console person in charge through a UserScope and checks that dialogs, messages and opened
 * files reach that person while the scope lives. The inner blocks matter: the checks after them
 * rely on the scope having ended and the former handling being back. The console writes to a
 * temporary file, which the tests read back at the end.
 */
#include "ui/UserScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "appkit/Application.h"
#include "support/Desktop.h"
#include "support/Localization.h"
#include "ui/BVDlgController.h"

TEST(UserScope, AConsolePersonAnswersDialogsAndMessagesThenLetsGo) {
  setupStrings(kLanguageEnglish);
  FILE* out = std::tmpfile();
  appkit::EventSource* before = &appkit::Application::shared().eventSource();
  {
    appkit::ConsoleEventSource console(out, false);
    // Declared after the console and so destroyed before it, which gives the application its
    // former event source back while the console still exists.
    UserScope scope(console);
    std::string error;
    // The text entries and the click serve the dialog, and the answer is left for the message
    // after it.
    ASSERT_TRUE(console.addScript("text 3 10; text 4 5; click 1; answer 1", &error)) << error;
    EXPECT_EQ(BVDlgController::doModalDialog("FrameNumber", nullptr, nullptr), 1);
    EXPECT_TRUE(msgBoxYesNo("processedErr"));
    EXPECT_EQ(console.alerts().size(), 1u);
  }
  EXPECT_EQ(&appkit::Application::shared().eventSource(), before);
  std::fflush(out);
  // Writing left the position at the end of the file; reading has to start from the beginning.
  std::rewind(out);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::string text(buf, n);
  EXPECT_NE(text.find("brevora: " + stringForKey("processedErr")), std::string::npos) << text;
  EXPECT_NE(text.find("-> Yes"), std::string::npos) << text;
  std::fclose(out);
}

TEST(UserScope, FilesTheSystemOpensReachThePerson) {
  // No desktop: nothing can be started, but the person is told of the file.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Copied before the variables are removed, since the pointers from getenv may not outlive that.
  std::string savedDisplay = display ? display : "", savedWayland = wayland ? wayland : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::string file = std::filesystem::absolute("userscope-open.pdf").string();
  std::ofstream(file) << "%PDF";
  FILE* out = std::tmpfile();
  // Outlives the scope, so that the call after the block can show that the console is no longer
  // told.
  appkit::ConsoleEventSource console(out, false);
  {
    UserScope scope(console);
    EXPECT_FALSE(openDocWithPath(file));
    EXPECT_FALSE(openDocWithPath(file + ".missing"));  // refused before the workspace
  }
  EXPECT_FALSE(openDocWithPath(file));  // the default opener again: the person hears nothing
  // Three calls leave one entry: the missing file and the call after the scope add none.
  EXPECT_EQ(console.openedFiles(), (std::vector<std::string>{file}));
  std::fflush(out);
  std::rewind(out);
  char buf[512] = {};
  std::string text(buf, std::fread(buf, 1, sizeof buf - 1, out));
  EXPECT_EQ(text, "brevora: to open: " + file + "\n");
  std::fclose(out);
  std::filesystem::remove(file);
  if (!savedDisplay.empty()) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  if (!savedWayland.empty()) ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}
