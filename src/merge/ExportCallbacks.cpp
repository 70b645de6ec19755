#include "merge/ExportCallbacks.h"

#include "host/Adapter.h"
#include "host/Switches.h"
#include "merge/PageOutput.h"

xt::HostErr jobSetupCallback(xt::CallbackParams&) {
  ActionData* ad = sCurActionData;
  if (!ad) return xt::kNoErr;
  if (ad->hPages) xt::setJobPageList(*ad->hPages);
  const std::int32_t previous = setIncludeBlankPages(ad->styleRef, 1);
  applyOutputStyle(ad->styleRef);
  setIncludeBlankPages(ad->styleRef, previous);
  XFile destination(ad->pdfPath);
  xt::setJobDestination(destination);
  return xt::kNoErr;
}

xt::HostErr pageOutputCallback(xt::CallbackParams& params) {
  if (sCurActionData) pageOutputStep(sCurActionData, params.pageIndex);
  return xt::kNoErr;
}

namespace {

// A stored id names a registered callback when the host accepts a switch
// for it; switching it off is what it should be outside an export anyway.
bool registered(std::int32_t id) { return id > 0 && xt::setCallbackEnabled(id, false) == 0; }

}  // namespace

void registerPDFExportCallbacks() {
  CallbackIds ids = callbackIds();
  if (registered(ids.jobSetup) && registered(ids.pageOutput)) return;
  ids.jobSetup = xt::registerCallback(xt::CallbackKind::kPDFJobSetup, jobSetupCallback, false);
  ids.pageOutput = xt::registerCallback(xt::CallbackKind::kPageOutput, pageOutputCallback, false);
  setCallbackIds(ids);
}
