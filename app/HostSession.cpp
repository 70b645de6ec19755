/*
 * Plays the host around a command: brings the plug-in up and down, sends its alerts to the
 * terminal and holds one open project. MessagePrinter and HostSession each install a message sink
 * and keep the one they replaced, so they nest like a stack and have to be destroyed in reverse
 * order of construction. HostSession::open sets the session up before it touches the project, so a
 * failure on the way is reported by the same object and undone by its destructor.
 */
#include "HostSession.h"

#include <cstdio>

#include "Args.h"
#include "data/MyTabData.h"
#include "plugin/Activation.h"
#include "plugin/BrevoraPanelController.h"
#include "support/Log.h"
#include "support/Prefs.h"
#include "xt/XT.h"

namespace app {

PluginSession::PluginSession() {
  // The log is on for the whole program: ~/Documents/Brevora.txt (or
  // $XDG_DOCUMENTS_DIR/Brevora.txt).
  setupLog(false, kLogMaxBytes);
  // The host loading the plug-in, then starting it; activation creates
  // the palette controller.
  installPanelControllerFactory();
  // Zero means success in both steps. Activation runs only after the callback returned 0, so
  // result holds the code of the step that failed.
  std::int32_t result = XTActivateCallback();
  if (result == 0) result = xt::activateXTensions();
  if (result != 0) MyLog("activation failed: 0x%08x", static_cast<unsigned>(result));
  active_ = result == 0;
}

PluginSession::~PluginSession() {
  // The host quitting.
  xt::hostShutdown();
}

MessagePrinter::MessagePrinter(std::string command) : command_(std::move(command)) {
  previous_ = setMessageSink([this](const Alert& alert) {
    printMessage(command_, alert.message, alert.informative);
    return alert.alternateButton.empty() ? kAlertDefault : kAlertAlternate;
  });
}

MessagePrinter::~MessagePrinter() { setMessageSink(previous_); }

std::unique_ptr<HostSession> HostSession::open(const std::string& path,
                                               const std::string& command) {
  std::unique_ptr<HostSession> session(new HostSession);
  session->path_ = path;
  session->command_ = command;
  if (!hasStringTable()) setupStrings(kLanguageFromSystem);
  // The sink keeps a raw pointer, which holds because the session lives on the heap and its
  // destructor takes the sink out again.
  session->previousSink_ =
      setMessageSink([s = session.get()](const Alert& alert) { return s->showAlert(alert); });

  if (std::string why = inputFileProblem(path); !why.empty()) {
    session->error(why);
    return nullptr;
  }
  const HostErr err = xt::openProjectFile(path, 0);
  if (err != xt::kNoErr) {
    const std::string& why = xt::lastProjectError();
    session->error(why.empty()
                       ? path + ": the project cannot be opened (error " + std::to_string(err) + ")"
                       : why);
    return nullptr;
  }
  session->doc_ = frontDocRef();
  session->project_ = xt::projectForDoc(session->doc_);
  return session;
}

HostSession::~HostSession() {
  // project_ is still -1 when open() gave up early; there is nothing to close then.
  if (project_ >= 0) xt::closeProject(project_);
  setMessageSink(previousSink_);
}

void HostSession::answerQuestions(bool yes, std::string hint) {
  answerYes_ = yes;
  hint_ = std::move(hint);
}

bool HostSession::save() {
  if (xt::saveProject(project_) == xt::kNoErr) return true;
  const std::string& why = xt::lastProjectError();
  error(why.empty() ? path_ + ": the project could not be saved" : why);
  return false;
}

void HostSession::error(const std::string& message) const { printMessage(command_, message, {}); }

int HostSession::showAlert(const Alert& alert) {
  const bool question = !alert.alternateButton.empty();
  if (question && answerYes_) return kAlertDefault;
  printMessage(command_, alert.message, alert.informative);
  if (!question) return kAlertDefault;
  // Stays set for the rest of the session, whatever later questions are answered.
  refused_ = true;
  if (!hint_.empty()) std::fprintf(stderr, "  (not confirmed: %s)\n", hint_.c_str());
  return kAlertAlternate;
}

}  // namespace app
