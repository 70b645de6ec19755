/*
 * Checks the text that the console event source prints for alerts and progress, and the parsing of
 * script text into events. The printing tests give the source a temporary file, make it the shared
 * Application's source, put the former one back before the local object goes, and compare what the
 * file holds. The parsing test empties a queue and compares descriptions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "appkit/Application.h"
#include "appkit/Events.h"

using namespace appkit;

namespace {

// The flush and rewind are needed to switch the stream from writing to reading. The file stays
// open for the caller to close.
std::string readBack(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

}  // namespace

TEST(ConsoleEventSource, PrintsAlertsWithTheAnswer) {
  FILE* f = std::tmpfile();
  ConsoleEventSource console(f, false);
  EventSource* previous = Application::shared().setEventSource(&console);
  Application::shared().runAlert({"Brevora", "Saved.", "In /tmp/x.", {}, ""});
  // Queued for the second alert; the first has no buttons to choose from, and the third finds
  // nothing left, so it takes the refusal.
  console.answerAlert(1);
  Application::shared().runAlert({"Brevora", "Merge anyway?", "", {"Yes", "No"}, ""});
  Application::shared().runAlert({"Brevora", "Delete?", "", {"Yes", "No"}, ""});
  Application::shared().setEventSource(previous);
  EXPECT_EQ(readBack(f),
            "brevora: Saved.\n"
            "         In /tmp/x.\n"
            "brevora: Merge anyway?\n"
            "         [1 Yes / 2 No] -> Yes\n"
            "brevora: Delete?\n"
            "         [1 Yes / 2 No] -> No (no answer given)\n");
  std::fclose(f);
}

TEST(ConsoleEventSource, ProgressAsPlainLinesOrABarInPlace) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    FILE* f = std::tmpfile();
    ConsoleEventSource console(f, terminal);
    EventSource* previous = Application::shared().setEventSource(&console);
    Window w;
    auto* label = w.contentView()->add(std::make_unique<TextField>());
    label->setEditable(false);
    auto* bar = w.contentView()->add(std::make_unique<ProgressIndicator>());
    ModalSession* s = Application::shared().beginModalSessionForWindow(w);
    label->setText("Reading");
    Application::shared().runModalSession(s);
    Application::shared().runModalSession(s);  // nothing changed: no new line
    bar->setDoubleValue(0.05);
    Application::shared().runModalSession(s);  // same tenth: no new line
    // Plain output gets a line when the label or the tenth changes: 0.05 is still in tenth 0, 0.5
    // is in tenth 5. In the terminal, half of the 30 bar cells are filled.
    bar->setDoubleValue(0.5);
    Application::shared().runModalSession(s);
    Application::shared().endModalSession(s);
    Application::shared().setEventSource(previous);
    std::string out = readBack(f);
    if (terminal) {
      EXPECT_NE(out.find("\r\x1b[KReading [###############---------------]  50%"),
                std::string::npos)
          << out;
      EXPECT_EQ(out.back(), '\n');
    } else {
      EXPECT_EQ(out, "Reading 0%\nReading 50%\n");
    }
    std::fclose(f);
  }
}

TEST(ScriptedEventSource, ReadsAScript) {
  ScriptedEventSource s;
  std::string error;
  ASSERT_TRUE(
      s.addScript("text 5 1-10\nchoose 11 2; title 17 Image path; check 15; shift\n"
                  "click 1;escape;answer 2;files /a /b;menu Edit…;session 3 click 2",
                  &error))
      << error;
  std::vector<std::string> seen;
  while (const Event* e = s.peekEvent()) {
    // Described before popEvent(), as e points to the event that it removes.
    seen.push_back(e->describe());
    s.popEvent();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"type \"1-10\" into tag 5", "choose item 2 of tag 11",
                                            "choose \"Image path\" in tag 17", "check tag 15",
                                            "hold Shift", "click tag 1", "press Escape",
                                            "answer alert with button 2", "choose /a /b",
                                            "choose menu item \"Edit…\""}));
  // The loop above did not see the session event, which is kept for its pass.
  EXPECT_EQ(s.peekSessionEvent(2), nullptr);
  ASSERT_NE(s.peekSessionEvent(3), nullptr);
  EXPECT_EQ(s.peekSessionEvent(3)->describe(), "click tag 2 (session pass 3)");

  for (const char* bad : {"click", "choose 11", "answer 0", "jump 3", "session 0 click 1"}) {
    SCOPED_TRACE(bad);
    ScriptedEventSource t;
    // The good "click 1" in front must go too: one bad command refuses the whole script.
    EXPECT_FALSE(t.addScript(std::string("click 1; ") + bad, &error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_EQ(t.pending(), 0u);
  }
}
