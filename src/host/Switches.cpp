// Callback switches and host scopes. The ids are written once by activation;
// the label switch follows the palette. These are the only process-wide
// values of the host layer.

#include "host/Switches.h"

#include "host/Adapter.h"
#include "support/Localization.h"
#include "xt/XT.h"

namespace {

CallbackIds sCallbackIds;
bool sDrawLabels = false;

void switchCallback(std::int32_t id, bool on) {
  if (id > 0) xt::setCallbackEnabled(id, on);
}

}  // namespace

const CallbackIds& callbackIds() { return sCallbackIds; }

void setCallbackIds(const CallbackIds& ids) { sCallbackIds = ids; }

void activatePDFExportCallbacks(bool withPages) {
  switchCallback(sCallbackIds.jobSetup, true);
  if (withPages) switchCallback(sCallbackIds.pageOutput, true);
}

void deactivatePDFExportCallbacks() {
  switchCallback(sCallbackIds.jobSetup, false);
  switchCallback(sCallbackIds.pageOutput, false);
}

void idleCallbackOff() { switchCallback(sCallbackIds.idle, false); }

void idleCallbackOn() { switchCallback(sCallbackIds.idle, true); }

void startDrawHandler() {
  sDrawLabels = true;
  redrawDoc(kNoDocRef);
}

void stopDrawHandler() {
  sDrawLabels = false;
  redrawDoc(kNoDocRef);
}

bool drawHandlerActive() { return sDrawLabels; }

void doAbout(AboutRecord* record) {
  setMsg2("copyright", 2019);
  msgBox("about", "Brevora", "7.29");
  if (record) record->handled = true;
}

MyCommandSequence::MyCommandSequence(std::string_view /*name*/)
    : began_(xt::beginCommandSequence(1, 0) == xt::kNoErr) {}

MyCommandSequence::~MyCommandSequence() {
  if (began_) xt::endCommandSequence();
}
