#pragma once
// Opening a project as the host does, for the commands that act on one.
//
// A session loads the plug-in's string table, puts a terminal message sink
// in place of alerts (messages go to stderr; a question is answered "yes"
// only when the command was told so, e.g. by --yes), and opens the project
// file through the stand-in host, which makes its first layout the front
// document. From there a command acts through src/host and src/meta, as the
// plug-in would. Commands that change the project end with save(), which
// the host writes atomically.

#include <memory>
#include <string>
#include <string_view>

#include "host/Adapter.h"
#include "support/Localization.h"

class MyTabData;

namespace app {

// Prints the plug-in's messages as "brevora COMMAND: message" (informative
// text indented on the next line) while it lives; questions are answered
// no. main() puts one in place for every command; a command that names
// itself differently ("data show") or opens no project may set its own.
class MessagePrinter {
 public:
  explicit MessagePrinter(std::string command);
  ~MessagePrinter();
  MessagePrinter(const MessagePrinter&) = delete;
  MessagePrinter& operator=(const MessagePrinter&) = delete;

 private:
  std::string command_;
  MessageSink previous_;
};

// The plug-in's life in this process: constructing it switches the log on
// and has the host load and activate the plug-in (XTActivateCallback, then
// the activation routine: strings, preferences, palette controller, host
// callbacks); destroying it is the host quitting (the shutdown callback).
// main() holds one around every command that does more than print help.
class PluginSession {
 public:
  PluginSession();
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // False when the host refused the plug-in (a log line says why).
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// The log's size limit: at start an older log is cut to its last megabyte.
constexpr long long kLogMaxBytes = 1 << 20;

class HostSession {
 public:
  // Opens the project. On failure prints "brevora COMMAND: <reason>" to
  // stderr (for a malformed file the reason names the line and column) and
  // answers null; nothing stays open.
  static std::unique_ptr<HostSession> open(const std::string& path, const std::string& command);
  // Closes the project without saving and puts the previous sink back.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  ProjectRef project() const { return project_; }
  // The project's first layout, the front document after opening.
  DocRef doc() const { return doc_; }
  // The project file as given on the command line.
  const std::string& path() const { return path_; }
  const std::string& command() const { return command_; }

  // How yes-or-no questions are answered from now on: yes, or no (the
  // default), in which case the question is printed with a hint at hint.
  void answerQuestions(bool yes, std::string hint = "give --yes to answer yes");
  // True when a question was asked and answered no.
  bool refusedQuestion() const { return refused_; }

  // Saves the project over its file (atomically); false after a message.
  bool save();

  // Prints "brevora COMMAND: message" to stderr.
  void error(const std::string& message) const;

 private:
  HostSession() = default;
  int showAlert(const Alert& alert);

  ProjectRef project_ = -1;
  DocRef doc_ = -1;
  std::string path_;
  std::string command_;
  bool answerYes_ = false;
  std::string hint_ = "give --yes to answer yes";
  bool refused_ = false;
  MessageSink previousSink_;
};

}  // namespace app
