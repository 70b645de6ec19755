// The run record and the run dialog "ActionData".
//
// The dialog reads and writes the record only through its controls: the
// set-up procedure fills them from the record, the handlers keep them
// consistent (the step follows the cut-and-stack box, the static merge and
// the background column are offered for a PDF run only), and the OK check
// reads them back, refuses what cannot run and stores the settings in the
// document's metadata when one of them changed. A control the handlers
// disabled does not act: a static merge checked for an earlier run is
// stored as off while there is no variable-data export, and a background
// column chosen for a PDF run stays stored but is not used by a merged
// document.

#include "merge/ActionData.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "appkit/View.h"
#include "appkit/Window.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "support/Strings.h"
#include "support/Xml.h"
#include "ui/BVDlgController.h"
#include "ui/BVProgressController.h"
#include "ui/Desktop.h"

ActionData* sCurActionData = nullptr;

ActionData::ActionData() = default;
ActionData::~ActionData() = default;
ActionData& ActionData::operator=(ActionData&&) noexcept = default;

namespace {

// Control tags of the layout "ActionData".
constexpr long kOkTag = 1;
constexpr long kDataSourceTag = 3;
constexpr long kRecordsTag = 4;
constexpr long kRangeTag = 5;
constexpr long kStepTag = 6;
constexpr long kCopiesTag = 7;
constexpr long kOversetTag = 9;
constexpr long kMissingImgTag = 10;
constexpr long kPdfStyleTag = 11;
constexpr long kVarDataOnlyTag = 12;
constexpr long kMergeDataTag = 13;
constexpr long kRmvEmptyLinesTag = 14;
constexpr long kCutAndStapleTag = 15;
constexpr long kOpenPDFTag = 16;
constexpr long kBackgroundTag = 17;

// Items 0 and 1 of the style and background pop-ups come from the layout
// and both stand for none.
constexpr long kFirstListedItem = 2;
// A merged document holds at most this many pages.
constexpr std::int64_t kMaxDocumentPages = 2000;

std::int32_t clampToInt32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

appkit::PopUpButton* popupWithTag(appkit::Window* window, long tag) {
  return dynamic_cast<appkit::PopUpButton*>(getControl(window, tag));
}

// The pop-up's selected index (0 when nothing is selected). The stored
// actions and the "none" items are indexes, not getControlValue's
// index + 1.
long selectedIndex(appkit::Window* window, long tag) {
  appkit::PopUpButton* popup = popupWithTag(window, tag);
  if (!popup) return 0;
  return std::max(popup->indexOfSelectedItem(), 0L);
}

void selectIndex(appkit::Window* window, long tag, long index) {
  appkit::PopUpButton* popup = popupWithTag(window, tag);
  if (!popup || popup->numberOfItems() == 0) return;
  popup->selectItemAtIndex(std::clamp(index, 0L, popup->numberOfItems() - 1));
}

// The selected title of a style or background pop-up; empty for its two
// leading items.
std::string listedTitle(appkit::Window* window, long tag) {
  if (selectedIndex(window, tag) < kFirstListedItem) return {};
  return getControlText(getControl(window, tag)).value_or("");
}

bool isChecked(appkit::Window* window, long tag) {
  return getControlValue(getControl(window, tag)) == 1;
}

// Fills a pop-up after its layout items and selects item 1, then the
// named one.
void fillPopup(appkit::Window* window, long tag, const std::vector<std::string>& titles,
               std::string_view name) {
  appkit::PopUpButton* popup = popupWithTag(window, tag);
  if (!popup) return;
  for (const std::string& t : titles) popup->addItemWithTitle(t);
  if (popup->numberOfItems() == 0) return;
  selectIndex(window, tag, 1);
  setControlText(popup, name);
}

std::uint8_t cutAndStapleHandler(appkit::View*, appkit::Window* window, void* userData) {
  const auto* ad = static_cast<const ActionData*>(userData);
  setControlValue(getControl(window, kStepTag),
                  isChecked(window, kCutAndStapleTag) ? 1 : ad->maxFrameNumber);
  return 0;
}

std::uint8_t outputHandler(appkit::View*, appkit::Window* window, void*) {
  enableControl(window, kMergeDataTag, false);
  enableControl(window, kBackgroundTag, false);
  if (selectedIndex(window, kPdfStyleTag) >= kFirstListedItem) {
    enableControl(window, kBackgroundTag, true);
    if (isChecked(window, kVarDataOnlyTag)) enableControl(window, kMergeDataTag, true);
  }
  return 0;
}

// The stored settings of the record written into a metadata element.
void storeSettings(const ActionData& ad, pugi::xml_node node) {
  setIntegerForKey(node, kOffsetKey, ad.offset);
  setIntegerForKey(node, kRmvEmptyLinesKey, ad.rmvEmptyLines ? 1 : 0);
  setIntegerForKey(node, kCutAndStapleKey, ad.cutAndStaple ? 1 : 0);
  setIntegerForKey(node, kOpenPDFKey, ad.openPDF ? 1 : 0);
  setIntegerForKey(node, kOversetActionKey, ad.oversetAction);
  setIntegerForKey(node, kMissingImgActionKey, ad.missingImgAction);
  setStringForKey(node, kPdfStyleKey, ad.pdfStyleName);
  setStringForKey(node, kBackgroundKey, ad.background);
  setIntegerForKey(node, kVarDataOnlyKey, ad.varDataOnly ? 1 : 0);
  setIntegerForKey(node, kMergeDataKey, ad.mergeData ? 1 : 0);
}

std::uint8_t okCheck(appkit::View*, appkit::Window* window, void* userData) {
  auto* ad = static_cast<ActionData*>(userData);

  // The record range "first-last" (or one record "first").
  std::string range = getControlText(getControl(window, kRangeTag)).value_or("");
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t dash = range.find('-', start);
    pieces.push_back(std::string_view(range).substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  long long first = leadingInteger(pieces[0]);
  long long last = pieces.size() >= 2 ? leadingInteger(pieces[1]) : first;
  long long count = last - first + 1;
  bool cut = isChecked(window, kCutAndStapleTag);
  long stepField = getControlValue(getControl(window, kStepTag));

  // Quirk: a step below 1 would divide by zero (or count copies
  // backwards) and a range whose last record lies before its first would
  // make no copies or a negative number of them; both are refused here
  // with a message, and the dialog stays open.
  if (stepField < 1) {
    msgBox("runStepErr");
    return 0;
  }
  constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
  if (count < 1 || first < -kIntMax || last > kIntMax) {
    msgBox("runRangeErr");
    return 0;
  }
  // A range wholly beyond the data would make pages without a record.
  if (first > static_cast<long long>(ad->rows.size())) {
    msgBox("rangeBeyondDataErr", static_cast<long long>(ad->rows.size()));
    return 0;
  }
  long long step = cut ? std::max(ad->maxFrameNumber, 1) : stepField;

  ad->startNr = clampToInt32(first);
  ad->offset = clampToInt32(stepField);
  ad->copiesTotal = clampToInt32(count / step + (count % step > 0 ? 1 : 0));

  ad->oversetAction = static_cast<std::int32_t>(selectedIndex(window, kOversetTag));
  ad->missingImgAction = static_cast<std::int32_t>(selectedIndex(window, kMissingImgTag));
  ad->pdfStyleName = listedTitle(window, kPdfStyleTag);
  ad->background = listedTitle(window, kBackgroundTag);
  ad->varDataOnly = isChecked(window, kVarDataOnlyTag);
  // A static merge checked for an earlier run is stored as off while the
  // run has no variable-data export for it to go under.
  ad->mergeData = isChecked(window, kMergeDataTag) && isControlEnabled(window, kMergeDataTag);
  ad->rmvEmptyLines = isChecked(window, kRmvEmptyLinesTag);
  ad->openPDF = isChecked(window, kOpenPDFTag);
  ad->cutAndStaple = cut;
  ad->deleteStaticPDF = !isShiftKeyPressed();

  if (ad->pdfStyleName.empty() &&
      static_cast<std::int64_t>(ad->pageCntDoc) * ad->copiesTotal > kMaxDocumentPages) {
    msgBox("tooManyPages");
    return 0;
  }
  if (ad->pdfStyleName.empty() && isDoubleSided(ad->docRef)) {
    msgBox("doubleSidedErr");
    return 0;
  }

  XmlElement stored = nodeForDoc(ad->docRef);
  std::string before = xmlStringForNode(stored);
  XmlElement changed = nodeWithXMLString(before);
  if (!changed) changed = newMetaDataNode();
  storeSettings(*ad, changed);
  if (xmlStringForNode(changed) != before) setNodeForDoc(ad->docRef, changed);
  // The background column stays stored while the pop-up is disabled (a
  // merged document has no per-page backgrounds), so that the next PDF run
  // has it again; in this run it does not act.
  if (!isControlEnabled(window, kBackgroundTag)) ad->background.clear();
  quitModalDialog(window, 1);
  return 0;
}

void setupActionDialog(appkit::Window* window, void* userData) {
  auto* ad = static_cast<ActionData*>(userData);
  setControlText(getControl(window, kDataSourceTag),
                 ad->sheet.empty() ? stringWithFormat("%@", ad->dataPath)
                                   : stringWithFormat("%@ (%@)", ad->dataPath, ad->sheet));
  setControlValue(getControl(window, kRecordsTag), ad->numberOfRows);
  setControlText(getControl(window, kRangeTag),
                 stringWithFormat("1-%zd", static_cast<std::ptrdiff_t>(ad->rows.size())));
  setControlValue(getControl(window, kStepTag), ad->offset);
  setControlValue(getControl(window, kCopiesTag), ad->copiesTotal);
  selectIndex(window, kOversetTag, ad->oversetAction);
  selectIndex(window, kMissingImgTag, ad->missingImgAction);
  setupPDFStyles(window, kPdfStyleTag, ad->pdfStyleName);
  setControlValue(getControl(window, kVarDataOnlyTag), ad->varDataOnly ? 1 : 0);
  setControlValue(getControl(window, kMergeDataTag), ad->mergeData ? 1 : 0);
  setControlValue(getControl(window, kRmvEmptyLinesTag), ad->rmvEmptyLines ? 1 : 0);
  setControlValue(getControl(window, kCutAndStapleTag), ad->cutAndStaple ? 1 : 0);
  setControlValue(getControl(window, kOpenPDFTag), ad->openPDF ? 1 : 0);
  setupBackground(window, kBackgroundTag, ad->keys, ad->background);

  setControlHandler(getControl(window, kCutAndStapleTag), cutAndStapleHandler, ad);
  setControlHandler(getControl(window, kVarDataOnlyTag), outputHandler, ad);
  setControlHandler(getControl(window, kPdfStyleTag), outputHandler, ad);
  setControlHandler(getControl(window, kOkTag), okCheck, ad);
  cutAndStapleHandler(getControl(window, kCutAndStapleTag), window, ad);
  outputHandler(getControl(window, kPdfStyleTag), window, ad);
}

}  // namespace

void setupActionData(ActionData& ad, DocRef& doc, const MyTabData& tabData) {
  ad = ActionData();
  ad.docRef = doc;
  ad.docPath = pathForDoc(doc).value_or("");
  ad.docName = lastPathComponent(ad.docPath, false);

  ad.dataPath = tabData.path().value_or("");
  ad.dataFolder = tabData.baseFolder();
  ad.sheet = tabData.sheet().value_or("");
  ad.keys = tabData.keys();
  ad.numberOfRows = clampToInt32(tabData.numberOfRows());
  ad.rows = tabData.rows();

  ad.numberOfPages = ad.pageCntDoc = pageCntForDoc(doc);
  ad.maxFrameNumber = maxFrameNumberForDoc(doc);
  ad.uniqueFrameNumbers = uniqueFrameNumbersForDoc(doc);

  XmlElement node = nodeForDoc(doc);
  ad.offset = clampToInt32(integerForKey(node, kOffsetKey, 1));
  ad.rmvEmptyLines = integerForKey(node, kRmvEmptyLinesKey, 0) != 0;
  ad.cutAndStaple = integerForKey(node, kCutAndStapleKey, 0) != 0;
  ad.openPDF = integerForKey(node, kOpenPDFKey, 0) != 0;
  ad.oversetAction = clampToInt32(integerForKey(node, kOversetActionKey, 0));
  ad.missingImgAction = clampToInt32(integerForKey(node, kMissingImgActionKey, 0));
  ad.pdfStyleName = stringForKey(node, kPdfStyleKey, "");
  ad.background = stringForKey(node, kBackgroundKey, "");
  ad.varDataOnly = integerForKey(node, kVarDataOnlyKey, 0) != 0;
  ad.mergeData = integerForKey(node, kMergeDataKey, 0) != 0;
  ad.msg.clear();
}

bool getActionData(ActionData& ad) {
  if (ad.maxFrameNumber <= 0) {
    if (!msgBoxYesNo("invalidDoc")) return false;
    ad.maxFrameNumber = ad.uniqueFrameNumbers = 1;
  }
  std::int64_t perCopy = std::max(ad.uniqueFrameNumbers, 1);
  ad.startNr = 1;
  ad.offset = ad.maxFrameNumber;
  ad.copiesTotal = clampToInt32((ad.numberOfRows + perCopy - 1) / perCopy);
  return BVDlgController::doModalDialog("ActionData", setupActionDialog, &ad) == 1;
}

void setupPDFStyles(appkit::Window* window, long tag, std::string_view name) {
  fillPopup(window, tag, pdfStyles({}), name);
}

void setupBackground(appkit::Window* window, long tag, const std::vector<std::string>& keys,
                     std::string_view name) {
  fillPopup(window, tag, keys, name);
}
