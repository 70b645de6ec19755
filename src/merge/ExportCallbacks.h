#pragma once
// The two host callbacks of a PDF export job, through which the host hands
// the run's export back to the run: the job set-up callback (the page list,
// the PDF output style with "IncludeBlankPages" forced to 1, the
// destination) and the page output callback (the page output step). Both
// reach the run through sCurActionData and do nothing outside a run. They are
// registered switched off; the run switches them on only for its export
// request (activatePDFExportCallbacks).
//
// May call: the page output step (PageOutput.h, not the run itself: the run
// calls this file), the host adapter and switches, the host's job requests.
// Main thread only.

#include "xt/XT.h"

xt::HostErr jobSetupCallback(xt::CallbackParams& params);
xt::HostErr pageOutputCallback(xt::CallbackParams& params);

// Registers both callbacks with the host, switched off, and stores their ids
// with the callback switches (keeping the other ids). Does nothing when the
// stored ids still name registered callbacks, so activation and the run may
// both call it.
void registerPDFExportCallbacks();
