#pragma once
// Callback switches and host scopes shared by the run, the palette and the
// frame tools: the registration ids of the plug-in's host callbacks (stored
// once by activation), the switches that turn those callbacks on and off, the
// label switch of the box draw callback, the about message, and the scope
// objects for undo grouping and application-modal runs.
//
// May call: the stand-in host's API (xt/XT.h), the adapter (host/Adapter.h)
// and the support library's messages. Main thread only; every switch takes
// effect at once.

#include <cstdint>
#include <string>
#include <string_view>

// The host's registration ids of the callbacks the switches name; 0 until
// activation stores them. A switch whose callback has no id does nothing.
struct CallbackIds {
  std::int32_t idle = 0;        // the idle callback
  std::int32_t jobSetup = 0;    // the PDF job set-up callback
  std::int32_t pageOutput = 0;  // the PDF page output callback
  std::int32_t boxDraw = 0;     // the box draw callback
};

// The stored ids (all 0 at start).
const CallbackIds& callbackIds();
// Activation stores the ids once it has registered the callbacks.
void setCallbackIds(const CallbackIds& ids);

// Switches the job set-up callback on, and the page output callback too when
// withPages is true. The run calls it right before its export request and
// deactivatePDFExportCallbacks as soon as the request returns.
void activatePDFExportCallbacks(bool withPages);
// Switches both export callbacks off.
void deactivatePDFExportCallbacks();

// The idle callback switch: off for the whole of a run, on otherwise.
void idleCallbackOff();
void idleCallbackOn();

// The label switch: true while the palette is open; the box draw callback
// draws box labels only then. False at start. Both setters have the front
// document redrawn, so labels appear or disappear at once.
void startDrawHandler();
void stopDrawHandler();
bool drawHandlerActive();

// A host about record; doAbout marks it handled.
struct AboutRecord {
  bool handled = false;
};
// The about message: informative text "copyright" (with 2019), then the
// message "about" with the product name and version.
void doAbout(AboutRecord* record = nullptr);

// Placed around application-modal runs (the rule editor, the open panel).
// Construction and destruction do nothing on this host.
class MyModalDialogState {
 public:
  MyModalDialogState() = default;
  ~MyModalDialogState() = default;
  MyModalDialogState(const MyModalDialogState&) = delete;
  MyModalDialogState& operator=(const MyModalDialogState&) = delete;
};

// Every host change made during the life of the object is one step of the
// host's undo. Sequences nest: only the outermost one groups. The name is
// for the reader of the code; the host is not told it.
class MyCommandSequence {
 public:
  explicit MyCommandSequence(std::string_view name = {});
  ~MyCommandSequence();
  MyCommandSequence(const MyCommandSequence&) = delete;
  MyCommandSequence& operator=(const MyCommandSequence&) = delete;

  // False when the host refused to begin the sequence (its end is then not
  // requested either).
  bool began() const { return began_; }

 private:
  bool began_ = false;
};
