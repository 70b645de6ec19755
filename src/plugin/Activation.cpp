// Activation and the host callbacks other than box drawing.
//
// Activation runs once per host process; every step before the optional
// host groups must succeed, or the host hears kActivationFailed and nothing
// is set up. The registration ids go to the callback switches
// (host/Switches.h), which the run and the palette use to switch callbacks.

#include "plugin/Activation.h"

#include "appkit/Application.h"
#include "host/Adapter.h"
#include "host/PanelHooks.h"
#include "host/Switches.h"
#include "merge/ExportCallbacks.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "plugin/BoxDraw.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Prefs.h"

std::optional<xt::FunctionGroup> gPDFFuncGrpHndl;
std::optional<xt::FunctionGroup> gItemStylesBaseFuncH;

namespace {

double sLastIdleTime = 0;
xt::XTSetupRecord sSetupRecord;
std::int32_t sShutdownId = 0;
std::int32_t sKeyboardId = 0;

std::optional<xt::FunctionGroup> bindOptionalGroup(xt::FunctionGroup group) {
  if (xt::bindFunctionGroup(group) != xt::kNoErr) return std::nullopt;
  return group;
}

// Replaces a callback this process registered before (a second activation
// after a host reset), so that no callback runs twice.
std::int32_t reregister(std::int32_t previous, xt::CallbackKind kind, xt::HostCallback fn,
                        bool enabled) {
  if (previous > 0) xt::unregisterCallback(previous);
  return xt::registerCallback(kind, std::move(fn), enabled);
}

}  // namespace

std::int32_t XTActivateCallback() {
  if (xt::registerXTension(kBrevoraXTensionId, kBrevoraAPIVersion) != xt::kNoErr)
    return kActivationFailed;
  if (xt::registerActivationCallback(kBrevoraXTensionId, activateBrevora) != xt::kNoErr)
    return kActivationFailed;
  return 0;
}

std::int32_t activateBrevora(const xt::XTSetupRecord& setup) {
  // 1. The setup record: a host older than the API the plug-in was built for
  //    cannot serve it.
  if (setup.apiVersion < kBrevoraAPIVersion) return kActivationFailed;
  sSetupRecord = setup;
  // 2. The mandatory groups.
  for (xt::FunctionGroup group :
       {xt::FunctionGroup::kCore, xt::FunctionGroup::kDrawing, xt::FunctionGroup::kStrings})
    if (xt::bindFunctionGroup(group) != xt::kNoErr) return kActivationFailed;
  // 3., 4. The optional groups; their absence is no failure.
  gPDFFuncGrpHndl = bindOptionalGroup(xt::FunctionGroup::kPDF);
  gItemStylesBaseFuncH = bindOptionalGroup(xt::FunctionGroup::kItemStyles);
  // 5. The application framework.
  appkit::Application::shared();
  // 6. The bundle: its resources folder is looked up now.
  gBundle.resourcePath();
  // 7. The strings of the user's language.
  setupStrings(kLanguageFromSystem);
  // 8. The preferences.
  gPrefs = std::make_unique<CPrefs>();
  gPrefs->setup("Halvane/Quark", "Brevora", PrefsDomain::User);
  // 9., 10.
  sLastIdleTime = 0;
  setupPanelController();
  setupDrawHandler();
  return 0;
}

void setupPanelController() {
  createPanelController();
  sShutdownId = reregister(sShutdownId, xt::CallbackKind::kShutdown, shutdownCallback, true);
  sKeyboardId = reregister(sKeyboardId, xt::CallbackKind::kKeyboard, keyboardCallback, true);
  CallbackIds ids = callbackIds();
  ids.idle = reregister(ids.idle, xt::CallbackKind::kIdle, idleCallback, true);
  setCallbackIds(ids);
  // The export callbacks are the run's (merge/ExportCallbacks.h); registered
  // here once, switched off, for the run to switch on around its export.
  registerPDFExportCallbacks();
}

void setupDrawHandler() {
  CallbackIds ids = callbackIds();
  ids.boxDraw = reregister(ids.boxDraw, xt::CallbackKind::kBoxDraw, boxDrawCallback, true);
  setCallbackIds(ids);
}

xt::HostErr shutdownCallback(xt::CallbackParams&) {
  if (PanelController* controller = panelController()) {
    controller->shutDown();
    releasePanelController();
  }
  return xt::kNoErr;
}

xt::HostErr keyboardCallback(xt::CallbackParams& params) {
  const std::vector<std::uint64_t> selected = selectedFrames();
  if (selected.empty() || !panelController() || xt::hostIsBusy() || !xt::frontDocHasFocus())
    return xt::kNoErr;
  if (xt::getEventType(params.event) != xt::kEventKeyDown ||
      xt::getEventModifiers(params.event) != 0)
    return xt::kNoErr;
  const char16_t c = xt::getEventUniChar(params.event);
  if (c < u'0' || c > u'9') {
    params.handled = false;
    return xt::kNoErr;
  }
  for (std::uint64_t number : selected) setFrameNumberForFrame2(frameWithNumber(number), c - u'0');
  redrawDoc(kNoDocRef);
  params.handled = true;
  return xt::kNoErr;
}

xt::HostErr idleCallback(xt::CallbackParams&) {
  const double now = xt::hostClockSeconds();
  if (now - sLastIdleTime <= kIdleInterval) return xt::kNoErr;
  sLastIdleTime = now;
  if (PanelController* controller = panelController(); controller && controller->visible())
    controller->timerProc();
  return xt::kNoErr;
}

double lastIdleTime() { return sLastIdleTime; }
