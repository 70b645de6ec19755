#pragma once
// The page output step of a PDF run's export, the run's progress steps and
// the export job's settings: what the host's export callbacks
// (ExportCallbacks.h) and the run (Run.h) both use, so that neither calls
// the other.
//
// May call: the frame filling, the metadata store, the host adapter, the
// progress window, the support library. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/ActionData.h"
#include "pdf/ColourSpaces.h"

// Starts the run's clock (the progress texts' rate and time left) and
// answers the seconds since it started.
void startRunClock();
double runClockSeconds();

// A new stage of the run: the progress window's label becomes the key's
// localized text. Nothing without a window.
void runStage(ActionData& ad, std::string_view key);
// One step of the run's progress window with copiesDone of ad.copies done
// (the label with records, pages per second and time left); its answer.
// Without a window: BVProgressController::kCancelled, and nothing shown.
// The run request's progress report (RunRequest::progress) hears of the
// step too, with or without a window.
long runProgressStep(ActionData& ad, std::int64_t copiesDone);
// The last progress report of a run whose copies are all made: finished,
// at 100 %. Nothing when the request wants no report.
void runProgressFinished(ActionData& ad);

// Sets "PageOptions"/"IncludeBlankPages" of the style's PDF settings to value
// and answers the value it had (0 when absent); 0 and no change when the
// settings have no root or no "PageOptions".
std::int32_t setIncludeBlankPages(OutputStyleRef styleRef, std::int32_t value);

// The export's page list: pages 1..pageCntDoc once per copy, then page
// pageCntDoc + 1 (the used-characters page).
PageList exportPageList(std::int32_t pageCntDoc, std::int32_t copiesTotal);

// The page output step for output page index (from 0 over the whole job):
// refills the merge boxes once per copy, before the first of its pages the
// host outputs; the used-characters page moves the progress to its last
// stage. After each refill ad.copyDone (when set) hears of it.
void pageOutputStep(ActionData* ad, std::int32_t pageIndex);

// Fills the boxes anchored in the merge texts for the copy being filled:
// every refill rebuilds them from the template, so they are looked up again
// after each refill.
void fillAnchoredBoxesOfMergeTexts(ActionData& ad);

// The print colours of the layout: every colour of its list that is not
// RGB, with the RGB the host draws it in, its space and values (the
// registration colour as the separation "All"). Empty for a layout of RGB
// colours only, and for none.
std::vector<PrintColour> printColoursForDoc(DocRef doc);
// One colour's PDF colour space and values (pdfColourSpace and
// pdfColourComponents give their text); none for an RGB or unknown colour.
std::optional<PrintColour> printColourForId(DocRef doc, std::int16_t colourId);
// Gives the PDF file at path, exported from doc, the layout's print colours
// (rewriteFileColours). A layout of RGB colours only leaves the file as the
// export wrote it. False (why says why) when the file could not be rewritten.
bool writePrintColours(DocRef doc, const std::string& path, std::string* why = nullptr);
// The print file step the PDF style asks for (bleed, marks, page boxes,
// PDF/X-4, pictures to CMYK: pdf/PrintFile.h) on the written file at path;
// a relative output profile is looked for in projectFolder first. True when
// the style asks for none (the file is not touched) or the file was made a
// print file; false with why set otherwise.
bool finishPrintFileForStyle(OutputStyleRef style, const std::string& path,
                             const std::string& projectFolder, std::string* why);
// Whether the style's print file step can be made (its settings read, its
// colour profile found and of CMYK): empty when it can or the style asks for
// none, else why not. Checked before an export, so that nothing is exported
// that the step would refuse afterwards.
std::string printFileProblemForStyle(OutputStyleRef style, const std::string& projectFolder);
