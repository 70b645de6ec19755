#include "ui/UserScope.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "appkit/Application.h"
#include "support/Localization.h"
#include "ui/BVDlgController.h"

TEST(UserScope, AConsolePersonAnswersDialogsAndMessagesThenLetsGo) {
  setupStrings(kLanguageEnglish);
  FILE* out = std::tmpfile();
  appkit::EventSource* before = &appkit::Application::shared().eventSource();
  {
    appkit::ConsoleEventSource console(out, false);
    UserScope scope(console);
    std::string error;
    ASSERT_TRUE(console.addScript("text 3 10; text 4 5; click 1; answer 1", &error)) << error;
    EXPECT_EQ(BVDlgController::doModalDialog("FrameNumber", nullptr, nullptr), 1);
    EXPECT_TRUE(msgBoxYesNo("processedErr"));
    EXPECT_EQ(console.alerts().size(), 1u);
  }
  EXPECT_EQ(&appkit::Application::shared().eventSource(), before);
  std::fflush(out);
  std::rewind(out);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::string text(buf, n);
  EXPECT_NE(text.find("brevora: " + stringForKey("processedErr")), std::string::npos) << text;
  EXPECT_NE(text.find("-> Yes"), std::string::npos) << text;
  std::fclose(out);
}
