#pragma once
// The plug-in's entry point and its life inside the host: activation (the
// host's API groups, the bundle, the strings, the preferences, the palette
// controller, the host callbacks) and the callbacks through which the host
// hands control to the plug-in afterwards: shutdown, the keyboard hook, the
// idle callback, the two PDF export callbacks (merge/ExportCallbacks.h) and
// the box draw callback (BoxDraw.h).
//
// May call: every folder of the system (the run, the metadata, the host
// adapter and switches, the user interface, the support library) and the
// stand-in host. It sits on top of src/: only app/ uses it. Main thread only.

#include <cstdint>
#include <optional>

#include "xt/XT.h"

// The plug-in's four-character identifier 'cDIC' (it also keys the plug-in's
// slug data) and the API version it was built for.
constexpr xt::OSType kBrevoraXTensionId = 0x63444943;
constexpr std::int32_t kBrevoraAPIVersion = xt::kHostAPIVersion;
// What activation answers the host when it fails.
constexpr std::int32_t kActivationFailed = 0x51000401;

// The optional host function groups; none when the host lacks them.
extern std::optional<xt::FunctionGroup> gPDFFuncGrpHndl;
extern std::optional<xt::FunctionGroup> gItemStylesBaseFuncH;

// The entry the host calls when it loads the plug-in: identifies the plug-in
// ('cDIC', kBrevoraAPIVersion) and registers the activation routine. 0, or
// kActivationFailed when the host refuses the plug-in.
std::int32_t XTActivateCallback();

// The activation routine the host calls with its setup record (see the .cpp
// for its steps). 0, or kActivationFailed when the record is not acceptable
// or a mandatory function group cannot be bound; nothing is set up then.
std::int32_t activateBrevora(const xt::XTSetupRecord& setup);

// Creates the palette controller (releasing a previous one; host/PanelHooks.h)
// and registers the shutdown, keyboard, idle, job set-up and page output
// callbacks, storing their ids with the callback switches.
void setupPanelController();
// Registers the box draw callback and stores its id.
void setupDrawHandler();

// The host callbacks, for tests that call them directly.
xt::HostErr shutdownCallback(xt::CallbackParams& params);
xt::HostErr keyboardCallback(xt::CallbackParams& params);
xt::HostErr idleCallback(xt::CallbackParams& params);

// The wall-clock seconds of the last idle callback that did work (0 before
// the first); activation resets it.
double lastIdleTime();
// The idle callbacks' least distance in seconds.
constexpr double kIdleInterval = 0.5;
