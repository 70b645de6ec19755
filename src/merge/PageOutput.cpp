// The page output step of a PDF run's export, the run's progress, and the
// export job's settings. The host calls the page output callback
// (ExportCallbacks.cpp) for every page it is about to output; the step
// refills the merge boxes once per copy, before the first of its pages.
//
// The progress clock is the run's: started by doPersonalize (startRunClock),
// read by every progress step. Main thread only.

#include "merge/PageOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>

#include "merge/BoxWalk.h"
#include "merge/FrameFill.h"
#include "merge/RunRequest.h"
#include "meta/Metadata.h"
#include "pdf/PrintFile.h"
#include "support/Localization.h"
#include "support/Strings.h"
#include "ui/BVProgressController.h"

namespace {

constexpr double kDetailInterval = 0.2;  // seconds between progress texts

// A monotonic clock, so a change of the system time during a run cannot bend the elapsed time or
// the estimates. Its epoch is unspecified: only differences between two readings mean anything.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Progress. Every step goes through the run's progress window, which does
// nothing without one. Per copy the label tells records done, pages per
// second and the time left, at most every 0.2 s.

struct RunClock {
  double start = 0;
  // A reading of now(), not an offset from start. The reset to 0 lets the first step of a run show
  // its text without waiting, once the clock itself reads more than kDetailInterval.
  double lastDetail = 0;
  std::string stage;  // the localized label of the current stage
};
RunClock sClock;

// Records shown on the copies 0 .. copiesDone - 1 of the run, approximately:
// every slot of a copy holds one record until the records run out.
std::int64_t recordsForCopies(const ActionData& ad, std::int64_t copies) {
  // At least one slot counts, so a run without numbered frames still advances one record per copy.
  // With 10 rows, startNr 3 and 3 slots, 8 records are available: 2 copies give 6, and 3 copies
  // give 8 rather than 9.
  const std::int64_t slots = std::max(1, ad.maxFrameNumber);
  const std::int64_t available = std::max<std::int64_t>(0, ad.numberOfRows - (ad.startNr - 1));
  return std::min(available, copies * slots);
}

std::string durationText(double seconds) {
  // Rounded to whole seconds first, so the parts always agree: 65 gives "1:05" and 3725 gives
  // "1:02:05". Negative input shows as "0:00".
  const long s = std::lround(std::max(0.0, seconds));
  return s >= 3600 ? stringWithFormat("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60)
                   : stringWithFormat("%ld:%02ld", s / 60, s % 60);
}

// Needs ad.copies >= 0, since std::clamp requires ordered bounds; both callers check for more than
// 0 first. The estimate assumes the remaining copies take as long as those done: 20 of 100 copies
// of a 4-page layout in 10 s give 8 pages per second and 40 s left.
RunProgress progressAt(const ActionData& ad, std::int64_t copiesDone, double t) {
  RunProgress at;
  at.copiesDone = std::clamp<std::int64_t>(copiesDone, 0, ad.copies);
  at.copies = ad.copies;
  at.recordsDone = recordsForCopies(ad, at.copiesDone);
  at.records = recordsForCopies(ad, ad.copies);
  at.seconds = t - sClock.start;
  // The floor keeps the divisions below finite when a step comes right after the start.
  const double elapsed = std::max(1e-3, at.seconds);
  at.pagesPerSecond = double(at.copiesDone) * std::max(1, ad.pageCntDoc) / elapsed;
  const double copiesPerSecond = double(at.copiesDone) / elapsed;
  // Before the first copy is done there is no rate yet, and 0 stands for an unknown time left.
  at.secondsLeft = copiesPerSecond > 0 ? double(ad.copies - at.copiesDone) / copiesPerSecond : 0;
  return at;
}

}  // namespace

// Clears the stage label too, so runStage has to come after this for the progress text to name a
// stage.
void startRunClock() {
  sClock = RunClock();
  sClock.start = now();
}

double runClockSeconds() { return now() - sClock.start; }

// The label keeps the localized text for later progress steps, while the window is handed the key
// itself.
void runStage(ActionData& ad, std::string_view key) {
  sClock.stage = localizeString(key);
  if (ad.progressController) ad.progressController->runSession(key);
}

// Serves two listeners, the progress window and the request's callback; a sharded run does not use
// the callback. Without a window the result is kCancelled even when the callback was served, so
// that value alone does not mean somebody cancelled.
long runProgressStep(ActionData& ad, std::int64_t copiesDone) {
  BVProgressController* pc = ad.progressController.get();
  const std::function<void(const RunProgress&)>* report =
      ad.request && ad.request->progress && !ad.request->shard ? &ad.request->progress : nullptr;
  if (!pc && !report) return BVProgressController::kCancelled;
  const double t = now();
  // The interval limits the label and the callback together; runSession below is still called on
  // every step, so its answer is never delayed by the throttle.
  if (t - sClock.lastDetail > kDetailInterval && ad.copies > 0) {
    sClock.lastDetail = t;
    const RunProgress at = progressAt(ad, copiesDone, t);
    if (pc)
      pc->setLabel(localizedFormat("progressDetail", sClock.stage, at.recordsDone, at.records,
                                   std::lround(at.pagesPerSecond), durationText(at.secondsLeft)));
    if (report) (*report)(at);
  }
  return pc ? pc->runSession() : BVProgressController::kCancelled;
}

// Bypasses the interval, so the callback gets a closing report with all copies done even if a step
// reported a moment ago.
void runProgressFinished(ActionData& ad) {
  if (!ad.request || !ad.request->progress || ad.request->shard || ad.copies <= 0) return;
  RunProgress at = progressAt(ad, ad.copies, now());
  at.finished = true;
  ad.request->progress(at);
}

// Fills the boxes anchored in the merge texts: every refill rebuilds them
// from the template (copyStory copies anchored boxes with the text), so they
// are looked up again after each refill.
void fillAnchoredBoxesOfMergeTexts(ActionData& ad) {
  // Remembered so that the page offset at the end is added only by the call in which
  // missingImgAction turns 2, not again for each later copy.
  const bool missingBefore = ad.missingImgAction == 2;
  for (const MyStory& s : ad.stories) {
    // Finding the boxes anchored in a box asks for its layout: only texts
    // that hold an anchor are asked.
    if (xt::storyText(s.saved).find(xt::kAnchorChar) == std::u16string::npos) continue;
    for (boxid box : xt::boxesOfStory(s.story))
      for (boxid anchored : xt::anchoredBoxes(box)) {
        const int f = frameNumberForFrame(anchored);
        if (f <= 0) continue;
        // The index is 0-based; the OMR number is 1-based, hence the + 1 below.
        const std::int64_t index = recordIndexForFrame(ad, f, ad.copiesDone);
        if (isOMRFrame(anchored))
          setOmrNumberForFrame(anchored, static_cast<int>(index + 1));
        else if (xt::boxContentKind(anchored) == xt::kContentPicture)
          fillPictureBox(anchored, ad, index);
        else if (xt::boxContentKind(anchored) == xt::kContentNone)
          fillColorBox(anchored, ad, index);
      }
  }
  // Shifts the page number by the pages of the copies before this one: with 3 copies done of a
  // 4-page layout, 12 is added.
  if (!missingBefore && ad.missingImgAction == 2)
    ad.missingPathPgNum += ad.copiesDone * ad.pageCntDoc;
}

// Returns the value that was set before, so a caller can put it back later. Settings that cannot
// be read, or that have no PageOptions, give 0 and stay unchanged.
std::int32_t setIncludeBlankPages(OutputStyleRef styleRef, std::int32_t value) {
  std::optional<std::string> settings = xt::outputStylePDFSettings(styleRef);
  if (!settings) return 0;
  pugi::xml_document xml;
  if (!xml.load_string(settings->c_str(), pugi::parse_default & ~pugi::parse_doctype)) return 0;
  pugi::xml_node root = xml.document_element();
  pugi::xml_node options = root ? root.child("PageOptions") : pugi::xml_node();
  if (!options) return 0;
  pugi::xml_node option = options.child("IncludeBlankPages");
  // A missing option counts as 0, so asking for 0 then writes nothing and adds no element.
  const std::int32_t previous =
      option ? std::int32_t(std::strtol(option.child_value(), nullptr, 10)) : 0;
  if (previous != value) {
    if (!option) option = options.append_child("IncludeBlankPages");
    option.text().set(std::to_string(value).c_str());
    // pugixml may deliver the output in several pieces, so they are appended.
    struct Writer : pugi::xml_writer {
      std::string out;
      void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
      }
    } writer;
    // Prints from the root element without added indentation or line breaks; no XML declaration is
    // put in front.
    root.print(writer, "", pugi::format_raw);
    xt::setOutputStylePDFSettings(styleRef, writer.out);
  }
  return previous;
}

// The layout's pages repeated per copy, then one entry past the last page: 2 pages and 3 copies
// give 1 2 1 2 1 2 3. The reserve counts that extra entry.
PageList exportPageList(std::int32_t pageCntDoc, std::int32_t copiesTotal) {
  PageList pages;
  pages.reserve(std::size_t(std::max(0, pageCntDoc * copiesTotal + 1)));
  for (std::int32_t k = 0; k < copiesTotal; ++k)
    for (std::int32_t p = 1; p <= pageCntDoc; ++p) pages.push_back(std::int16_t(p));
  pages.push_back(std::int16_t(pageCntDoc + 1));
  return pages;
}

void pageOutputStep(ActionData* ad, std::int32_t a) {
  if (!ad) return;
  if (a >= ad->pageCntOutput) {
    runStage(*ad, ad->varDataOnly ? "varPDF" : "makePDF");
    return;
  }
  const std::int32_t b = ad->pageCntDoc;
  // With several pages per copy, pageNumbers holds the pages still awaiting a refill. The first
  // page met of a copy removes the entries up to that copy's end, so its other pages are not found
  // and return early. With b = 4, page 4 removes 4 to 7; if page 5 came first, b - a % b = 3 would
  // remove 5 to 7. This relies on the entries being consecutive and ascending. A one-page layout
  // refills on every call.
  if (b != 1) {
    auto it = std::find(ad->pageNumbers.begin(), ad->pageNumbers.end(), a);
    if (it == ad->pageNumbers.end()) return;
    const std::ptrdiff_t p = it - ad->pageNumbers.begin();
    const std::ptrdiff_t end =
        std::min<std::ptrdiff_t>(std::ptrdiff_t(ad->pageNumbers.size()), p + (b - a % b));
    ad->pageNumbers.erase(ad->pageNumbers.begin(), ad->pageNumbers.begin() + end);
  }
  // Set before the calls below, because the progress and the record index of the anchored boxes
  // are taken from it. Page 8 of a 4-page layout gives 2.
  ad->copiesDone = b > 0 ? a / b : 0;
  runProgressStep(*ad, ad->copiesDone);
  refillCopy(*ad, a);
  fillAnchoredBoxesOfMergeTexts(*ad);
  if (ad->copyDone) ad->copyDone(ad->copiesDone + 1, ad->copiesTotal);
}

namespace {

std::optional<PrintColour> printColourOf(const xt::ColourInfo& c,
                                         const std::array<double, 3>& drawn) {
  // RGB colours and id 0 have no print colour, and callers skip or pass on the empty result.
  if (c.model == xt::ColourModel::kRGB || c.id == 0) return std::nullopt;
  PrintColour p;
  p.drawnRGB = drawn;
  switch (c.model) {
    case xt::ColourModel::kCMYK:
      // The host's components are percentages, the print colour's are fractions: 50 becomes 0.5.
      p.cmyk = {c.cyan / 100, c.magenta / 100, c.yellow / 100, c.black / 100};
      break;
    case xt::ColourModel::kSpot:
      p.space = PrintColour::Space::kSeparation;
      p.separation = utf8FromUTF16(c.name);
      p.cmyk = {c.cyan / 100, c.magenta / 100, c.yellow / 100, c.black / 100};
      p.labAlternate = c.alternate == xt::SpotAlternate::kLab;
      p.lab = {c.labL, c.labA, c.labB};
      break;
    case xt::ColourModel::kRegistration:
      p.space = PrintColour::Space::kSeparation;
      // "All" is the colorant name PDF reserves for marking on every separation.
      p.separation = "All";
      p.cmyk = {1, 1, 1, 1};
      break;
    case xt::ColourModel::kRGB:
      break;
  }
  return p;
}

}  // namespace

std::vector<PrintColour> printColoursForDoc(DocRef doc) {
  const std::vector<xt::ColourInfo> list = xt::colours(xt::colourListForDoc(doc));
  std::vector<PrintColour> out;
  if (std::none_of(list.begin(), list.end(),
                   [](const xt::ColourInfo& c) { return c.model != xt::ColourModel::kRGB; }))
    return out;
  // Computed over the whole list, since drawn[i] belongs to list[i]; filtering out the RGB colours
  // first would break that pairing.
  const auto drawn = xt::drawnColourRGB(list);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto p = printColourOf(list[i], drawn[i])) out.push_back(std::move(*p));
  return out;
}

// Empty both when no colour has this id and when the colour found has no print form, so a caller
// cannot tell the two apart.
std::optional<PrintColour> printColourForId(DocRef doc, std::int16_t colourId) {
  const std::vector<xt::ColourInfo> list = xt::colours(xt::colourListForDoc(doc));
  const auto drawn = xt::drawnColourRGB(list);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == colourId) return printColourOf(list[i], drawn[i]);
  return std::nullopt;
}

bool writePrintColours(DocRef doc, const std::string& path, std::string* why) {
  const std::vector<PrintColour> colours = printColoursForDoc(doc);
  // A document with only RGB colours succeeds without the file being touched.
  return colours.empty() || rewriteFileColours(path, colours, why);
}

namespace {

// The print file options of the style; none with why set when they cannot be
// had, and options with nothing to do for a style that asks for none.
std::optional<PrintFileOptions> printFileOptions(OutputStyleRef style,
                                                 const std::string& projectFolder,
                                                 std::string* why) {
  PrintFileOptions o;
  const std::optional<std::string> settings = xt::outputStylePDFSettings(style);
  // No settings is not a failure: the default options leave wanted unset, and
  // finishPrintFileForStyle then leaves the file as it is.
  if (!settings) return o;
  std::string problem;
  const std::optional<xt::PrintFileSettings> s = xt::printFileSettings(*settings, &problem);
  if (!s) {
    if (why) *why = "the PDF style's settings: " + problem;
    return std::nullopt;
  }
  if (!s->any()) return o;
  o.wanted = true;
  o.mediaMargin = s->mediaMargin();
  o.bleed = s->bleed;
  o.cropMarks = s->cropMarks;
  o.registrationMarks = s->registrationMarks;
  o.markLength = s->markLength;
  o.markOffset = s->markOffset;
  o.markWeight = s->markWeight;
  o.pdfx4 = s->pdfx4;
  o.outputCondition = s->outputCondition;
  o.outputConditionIdentifier = s->outputConditionIdentifier;
  o.convertPictures = s->convertPictures;
  o.relativeColorimetric = s->intent == xt::RenderingIntent::kRelativeColorimetric;
  // Only these two options need a profile, so a missing one does not stop a style that merely asks
  // for bleed or marks.
  if (o.pdfx4 || o.convertPictures) {
    const std::optional<std::string> profile = findColourProfile(s->outputProfile, projectFolder);
    if (!profile) {
      if (why)
        *why = "the colour profile " +
               (s->outputProfile.empty() ? std::string(kDefaultCMYKProfile) : s->outputProfile) +
               " was not found";
      return std::nullopt;
    }
    o.profilePath = *profile;
    if (profileColourSpace(o.profilePath) != "CMYK") {
      if (why) *why = o.profilePath + ": not a CMYK colour profile";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

// False means the options could not be had or the finishing failed; a style that asks for nothing
// gives true.
bool finishPrintFileForStyle(OutputStyleRef style, const std::string& path,
                             const std::string& projectFolder, std::string* why) {
  const std::optional<PrintFileOptions> o = printFileOptions(style, projectFolder, why);
  if (!o) return false;
  return !o->wanted || finishPrintFile(path, *o, why);
}

// Runs the same checks as finishPrintFileForStyle but needs no output file, so settings and
// profile problems can be told before a run. An empty string means none was found.
std::string printFileProblemForStyle(OutputStyleRef style, const std::string& projectFolder) {
  std::string why;
  return printFileOptions(style, projectFolder, &why) ? std::string() : why;
}
