/*
 * Runs the palette that ties a document or a text box to a data table and a list of rules.
 * timerProc compares the front document and selected box with the remembered pair; on a change
 * doDocStateChange loads rules, mode and table, and setTabData2 swaps the table in and refills the
 * pop-ups. The table view shows the table's keys and the rules, and the buttons work on the same
 * remembered state. Other methods set frontDoc_ to kStaleDocRef to force a fresh load. Host
 * callbacks point to the controller, so shutDown must remove them before it goes.
 */
#include "plugin/BrevoraPanelController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "appkit/Application.h"
#include "host/Switches.h"
#include "merge/PersonalizeAction.h"
#include "merge/StoryMerge.h"
#include "meta/CopyFrames.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "meta/NumberSequence.h"
#include "meta/OMRFrame.h"
#include "plugin/Activation.h"
#include "plugin/DataSource.h"
#include "rules/RuleController.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Prefs.h"
#include "support/Strings.h"
#include "support/Xml.h"
#include "ui/BVDlgController.h"
#include "ui/Desktop.h"
#include "ui/Localize.h"

namespace {

// The rule editor dialog by default; tests put a person of their own here.
RuleEditor defaultRuleEditor() {
  // The answer 1 means accepted; doEditRule and doNewRule drop the changes on anything else.
  return [](Rule& rule, const std::vector<std::string>& names) {
    return RuleController::runModal(rule, names) ? 1L : 2L;
  };
}
// One editor serves all controllers, since it is kept per program and not per object.
RuleEditor sRuleEditor = defaultRuleEditor();

// Flags and priority of the palette's menu callbacks.
constexpr std::int32_t kMenuCallbackFlags = 1;
constexpr std::int32_t kMenuCallbackPriority = 200;
// The font size of the palette's menus (the small system font).
constexpr float kSmallSystemFontSize = 11;

std::string lowerCase(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "400 400", "{400, 400}", "400,400": the two numbers of a point's text.
xt::PanelOrigin pointFromString(const std::string& text) {
  // This default stays when the text does not hold two numbers. "{120, 80}" becomes " 120  80 "
  // below and gives 120 and 80.
  xt::PanelOrigin p{400, 400};
  std::string s;
  for (char c : text) s += (c == '{' || c == '}' || c == ',') ? ' ' : c;
  double x = 0, y = 0;
  if (std::sscanf(s.c_str(), "%lf %lf", &x, &y) == 2) p = {x, y};
  return p;
}

// The platform's text of a point: "{x, y}" with the shortest numbers.
std::string stringFromPoint(const xt::PanelOrigin& p) {
  auto num = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return std::string(buf);
  };
  return "{" + num(p.x) + ", " + num(p.y) + "}";
}

// The desktop's order of file names: case ignored, runs of digits compared
// by their value, then plain bytes as the tie-break.
bool finderLess(const std::string& a, const std::string& b) {
  // Walks both names at once, and the first difference decides. "page9" comes before "page10"
  // because 9 has fewer digits, although its byte is larger.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Leading zeros are skipped but the last digit is kept, so "000" still compares as "0".
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number. Comparing text instead of
      // converting it means that no run of digits can overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  // When one name is used up first, it is the shorter one and goes first.
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Names equal so far can still differ in case or leading zeros: "a01" goes before "a1". This
  // keeps the order strict, with only identical strings counting as equal.
  return a < b;
}

void addPath(const std::string& path, std::vector<std::string>& out) {
  const std::string name = lastPathComponent(path, true);
  // Only regular files: a FIFO or a device is no file to list.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is listed, while a link whose target
  // is gone fails here and is left out. Names that begin with a dot are left out too.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || name.empty() || name[0] == '.')
    return;
  // The extension is compared in lower case, so ".DB" is left out as well.
  if (lowerCase(pathExtension(path)) == "db") return;
  out.push_back(path);
}

// The names of the child elements of MyTabData.xml's root: the file types
// a data source can be.
std::vector<std::string> fileTypes() {
  std::vector<std::string> types;
  const auto path = pathForResource("MyTabData", "xml");
  // A missing or unreadable resource gives an empty list, not an error.
  if (!path) return types;
  pugi::xml_document doc;
  if (!doc.load_file(path->c_str())) return types;
  for (pugi::xml_node n : doc.document_element().children())
    if (n.type() == pugi::node_element) types.emplace_back(n.name());
  return types;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

std::string BrevoraPanelController::paletteIdentifier() {
  // The panel is registered, shown, hidden and unregistered under this text, so it has to come out
  // the same at each call.
  return lowerCase(Bundle::bundleIdentifier());
}

BrevoraPanelController::BrevoraPanelController() {
  // An outlet is registered by the address of its member, and loadNib fills the member in.
  // viewWithIdentifier relies on this when it returns view_ right after loading.
  registerOutlet("view", &view_);
  registerOutlet("dataSrcPopup", &dataSrcPopup_);
  registerOutlet("dataSheetPopup", &dataSheetPopup_);
  registerOutlet("modeBtn", &modeBtn_);
  registerOutlet("scrollView", &scrollView_);
  registerOutlet("tableView", &tableView_);
  registerOutlet("_pathListView", &pathListView_);
  registerOutlet("_pathListHeader", &pathListHeader_);
  // Wraps a member function so that it can be called by name. The menus built below refer to their
  // actions by the same strings, so a name changed here must change there too.
  auto action = [this](const char* name, void (BrevoraPanelController::*fn)(appkit::Object*)) {
    registerAction(name, [this, fn](appkit::Object* sender) { (this->*fn)(sender); });
  };
  action("doShowHide:", &BrevoraPanelController::doShowHide);
  action("doModeBtn:", &BrevoraPanelController::doModeBtn);
  action("doDataSrcBtn:", &BrevoraPanelController::doDataSrcBtn);
  action("doSheetBtn:", &BrevoraPanelController::doSheetBtn);
  action("doChooseBtn:", &BrevoraPanelController::doChooseBtn);
  action("doClipboardBtn:", &BrevoraPanelController::doClipboardBtn);
  action("doActionBtn:", &BrevoraPanelController::doActionBtn);
  action("doMenuBtn:", &BrevoraPanelController::doMenuBtn);
  action("doPrefs:", &BrevoraPanelController::doPrefs);
  action("doFrameNumberBtn:", &BrevoraPanelController::doFrameNumberBtn);
  action("doTableView:", &BrevoraPanelController::doTableView);
  action("doPathList:", &BrevoraPanelController::doPathList);
  action("doNumberSequenceBtn:", &BrevoraPanelController::doNumberSequenceBtn);
  action("doCreateOMRFrame:", &BrevoraPanelController::doCreateOMRFrame);
  action("doCopyFrames:", &BrevoraPanelController::doCopyFrames);
  action("doRemoveMetaData:", &BrevoraPanelController::doRemoveMetaData);
  action("doAbout:", &BrevoraPanelController::doAbout);
  action("doEditRule:", &BrevoraPanelController::doEditRule);
  action("doDeleteRule:", &BrevoraPanelController::doDeleteRule);
  action("doNewRule:", &BrevoraPanelController::doNewRule);

  // init: the three menu callbacks, then the palette itself.
  addMenuItems_ = xt::registerCallback(
      xt::CallbackKind::kAddMenuItems,
      [this](xt::CallbackParams& p) {
        if (p.menu) addMenuItems(*p.menu);
        return xt::kNoErr;
      },
      true, kBrevoraXTensionId, kMenuCallbackFlags, kMenuCallbackPriority);
  updateMenuItems_ = xt::registerCallback(
      xt::CallbackKind::kUpdateMenuItems,
      [this](xt::CallbackParams& p) {
        if (p.menu) updateMenuItems(*p.menu);
        return xt::kNoErr;
      },
      true, kBrevoraXTensionId, kMenuCallbackFlags, kMenuCallbackPriority);
  contextMenuProc_ = xt::registerCallback(
      xt::CallbackKind::kContextMenu,
      [this](xt::CallbackParams& p) {
        if (p.menu) doContextMenu(*p.menu);
        return xt::kNoErr;
      },
      true, kBrevoraXTensionId, kMenuCallbackFlags, kMenuCallbackPriority);
  // The result is kept so that shutDown unregisters the panel only if it was registered.
  registered_ = xt::PanelManager::shared().registerPanel(paletteIdentifier(), this);
}

BrevoraPanelController::~BrevoraPanelController() {
  // A controller released without shutDown (a host reset) leaves no
  // callback or palette behind that points to it.
  if (registered_ || addMenuItems_ || updateMenuItems_ || contextMenuProc_) shutDown();
}

// Each token is tested and then zeroed, so a second call unregisters nothing, and the destructor
// skips the call altogether after an explicit shutDown.
void BrevoraPanelController::shutDown() {
  MyLog("unregisterPalette: %@", paletteIdentifier());
  if (registered_) xt::PanelManager::shared().unregisterPanel(paletteIdentifier());
  registered_ = false;
  if (updateMenuItems_) xt::unregisterCallback(updateMenuItems_);
  if (addMenuItems_) xt::unregisterCallback(addMenuItems_);
  // The context menu callback goes with the others: a released controller
  // must not be called.
  if (contextMenuProc_) xt::unregisterCallback(contextMenuProc_);
  updateMenuItems_ = addMenuItems_ = contextMenuProc_ = 0;
  // The menu item was added to the host's Window menu and is not owned here; clearing the pointer
  // makes updateMenuItems leave it alone.
  showHideCmd_ = nullptr;
}

void BrevoraPanelController::timerProc() {
  // The document check comes first, because it may replace the table; the check for a changed file
  // then looks at the table that belongs to the current document.
  doDocStateChange();
  reloadTabData();
}

// ---------------------------------------------------------------------------
// The palette manager

appkit::View* BrevoraPanelController::viewWithIdentifier(const std::string& identifier) {
  // The layout is loaded at the first request and reused afterwards. An identifier other than the
  // palette's own gets null.
  if (!view_) loadNib("Panel", *this);
  return identifier == paletteIdentifier() ? view_ : nullptr;
}

std::string BrevoraPanelController::nameWithIdentifier(const std::string&) { return "Brevora"; }

std::string BrevoraPanelController::iconWithIdentifier(const std::string&) {
  return pathForResource("Bvra", "png").value_or(std::string());
}

// Builds a new menu at each call and keeps it in menu_, which frees the one before. A pointer from
// an earlier call is therefore no longer valid after the next one.
appkit::Menu* BrevoraPanelController::menuWithIdentifier(const std::string&) {
  auto m = std::make_unique<appkit::Menu>();
  m->setAutoenablesItems(true);
  auto item = [&](const char* key, const char* action) {
    m->addItemWithTitle(localizeString(key), action, this);
  };
  m->addSeparator();
  item("pathList…", "doPathList:");
  item("createNumbers…", "doNumberSequenceBtn:");
  item("createOMRFrame", "doCreateOMRFrame:");
  m->addSeparator();
  item("copyFrames…", "doCopyFrames:");
  item("removeMetaData…", "doRemoveMetaData:");
  m->addSeparator();
  item("aboutCmd…", "doAbout:");
  menu_ = std::move(m);
  return menu_.get();
}

bool BrevoraPanelController::validateMenuItem(appkit::MenuItem& item) {
  // Only these two commands are disabled without an open document; the other items stay enabled.
  if (item.action() == "doCreateOMRFrame:" || item.action() == "doRemoveMetaData:")
    return frontDocRef() != kNoDocRef;
  return true;
}

// The table view takes its rows from this object once the data source is set. Marking the
// remembered document stale at the end makes the next doDocStateChange load rules, mode and table,
// even if the same document is still in front.
void BrevoraPanelController::didOpenPanelView(appkit::View*) {
  adjustScrollView();
  if (tableView_) {
    tableView_->setDataSource(this);
    tableView_->setTarget(this);
    tableView_->setDoubleAction("doTableView:");
  }
  startDrawHandler();
  visible_ = true;
  redrawDoc(kNoDocRef);
  frontDoc_ = kStaleDocRef;
}

void BrevoraPanelController::willClosePanelView(appkit::View*) {
  savePos();
  // Dropping the table means that keepsLoadedTable cannot hold on to it, so reopening the palette
  // reads the source again.
  tabData_.reset();
  if (tableView_) tableView_->setDataSource(nullptr);
  stopDrawHandler();
  visible_ = false;
  frontDoc_ = kStaleDocRef;
}

// ---------------------------------------------------------------------------
// Host menus

void BrevoraPanelController::addMenuItems(appkit::Menu& menuBar) {
  appkit::MenuItem* windowItem = menuBar.itemWithTag(xt::kWindowMenuTag);
  // Without a Window menu no command is added, and showHideCmd_ stays as it was.
  if (!windowItem || !windowItem->submenu()) return;
  showHideCmd_ =
      windowItem->submenu()->addItemWithTitle(localizeString("Brevora"), "doShowHide:", this);
}

void BrevoraPanelController::updateMenuItems(appkit::Menu& menu) {
  // Acts only when the menu being updated is the one that holds the command. The check mark
  // follows visible_, which the open and close calls keep.
  if (showHideCmd_ && showHideCmd_->menu() == &menu) showHideCmd_->setState(visible_ ? 1 : 0);
}

void BrevoraPanelController::doContextMenu(appkit::Menu& menu) {
  // The entry appears only while there is a current box.
  if (!xtGetCurBox()) return;
  menu.addSeparator();
  menu.addItemWithTitle(localizeString("copyFrames…"), "doCopyFrames:", this);
}

// ---------------------------------------------------------------------------
// Show and hide

void BrevoraPanelController::show() {
  // The stored text is parsed leniently by pointFromString, so an unreadable value opens the
  // palette at 400, 400.
  const std::string pos = prefsStringForKey(kPanelPosKey, kDefaultPanelPos);
  xt::PanelManager::shared().showPanel(paletteIdentifier(), pointFromString(pos));
}

void BrevoraPanelController::hide() { xt::PanelManager::shared().hidePanel(paletteIdentifier()); }

void BrevoraPanelController::doShowHide(appkit::Object*) {
  // visible_ is not changed here; didOpenPanelView and willClosePanelView set it when the panel
  // really opens or closes.
  if (visible_)
    hide();
  else
    show();
}

void BrevoraPanelController::savePos() {
  const auto origin = xt::PanelManager::shared().panelOrigin(paletteIdentifier());
  // Without an origin or preferences the position stored earlier is left as it is.
  if (!origin || !gPrefs) return;
  gPrefs->setStringForKey(kPanelPosKey, stringFromPoint(*origin), true);
}

// ---------------------------------------------------------------------------
// Properties

int BrevoraPanelController::mode() const {
  // A missing button or a negative index counts as 0, the document mode; other values mean that
  // the source belongs to a box.
  return modeBtn_ ? static_cast<int>(std::max(0L, modeBtn_->indexOfSelectedItem())) : 0;
}

void BrevoraPanelController::setMode(int mode) {
  if (modeBtn_) modeBtn_->selectItemAtIndex(mode);
}

appkit::Menu* BrevoraPanelController::tableMenu() const {
  return tableView_ ? tableView_->menu() : nullptr;
}

RuleEditor BrevoraPanelController::setRuleEditor(RuleEditor editor) {
  // Returns the editor used until now, so that a caller can put it back later. An empty argument
  // restores the default dialog.
  return std::exchange(sRuleEditor, editor ? std::move(editor) : defaultRuleEditor());
}

// ---------------------------------------------------------------------------
// The table

long BrevoraPanelController::numberOfRowsInTableView(appkit::TableView&) {
  // The rows are the table's keys, then one separator, then the rules. With 3 keys and 2 rules
  // that is 3 + 1 + 2 = 6 rows: keys in 0 to 2, the separator in 3, rules in 4 and 5. Without keys
  // the rules are not shown either.
  const long n = tabData_ ? static_cast<long>(tabData_->keys().size()) : 0;
  const long r = static_cast<long>(rules_.size());
  if (n == 0) return 0;
  return r > 0 ? n + 1 + r : n;
}

std::string BrevoraPanelController::objectValueForTableColumn(appkit::TableView&,
                                                              appkit::TableColumn*, long row) {
  return placeHolderForRow(row);
}

// Serves both the display and doTableView, so the text shown in a row is also the text that a
// double click inserts. A row outside the table gives an empty string.
std::string BrevoraPanelController::placeHolderForRow(long row) const {
  const long n = tabData_ ? static_cast<long>(tabData_->keys().size()) : 0;
  if (row < 0 || n == 0) return {};
  if (row < n) return tabData_->keys()[static_cast<std::size_t>(row)];
  if (rules_.empty()) return {};
  if (row == n) return "-";
  if (const Rule* rule = ruleForRow(row)) return rule->name;
  return {};
}

const Rule* BrevoraPanelController::ruleForRow(long row) const {
  const long n = tabData_ ? static_cast<long>(tabData_->keys().size()) : 0;
  if (n == 0) return nullptr;
  // With 3 keys, row 4 gives index 0 and the separator in row 3 gives -1, which the range check
  // turns into null. The pointer returned goes into rules_ and is valid only until that list
  // changes.
  const long i = row - n - 1;
  if (i < 0 || i >= static_cast<long>(rules_.size())) return nullptr;
  return &rules_[static_cast<std::size_t>(i)];
}

void BrevoraPanelController::reloadTable() {
  if (tableView_) tableView_->reloadData();
}

// ---------------------------------------------------------------------------
// Document state

bool BrevoraPanelController::keepsLoadedTable(const std::optional<std::string>& path,
                                              const std::optional<std::string>& sheet) {
  // With no table loaded, or without a path on either side, there is nothing to compare, and the
  // source is loaded anew.
  if (!tabData_ || !path || !tabData_->path() || *path != *tabData_->path()) return false;
  // Quirk: a delimited text table has no sheet, and the stored sheet of such
  // a source is "" (or absent); that pair counts as the same sheet, so the
  // loaded table is kept while the file is unchanged. wasModified re-reads
  // a changed file in place.
  const std::string stored = sheet.value_or(std::string());
  // If the loaded table has a sheet, an empty stored name matches it, whichever sheet it is; a
  // stored name must be equal. A table without a sheet matches only an empty stored name.
  const bool sameSheet =
      tabData_->sheet() ? (stored.empty() || stored == *tabData_->sheet()) : stored.empty();
  if (!sameSheet) return false;
  if (tabData_->wasModified()) reloadTable();
  return true;
}

void BrevoraPanelController::doDocStateChange() {
  const DocRef doc = frontDocRef();
  const boxid box = selectedFrame();
  // This runs at each timer call, so it leaves at once when neither the document nor the box has
  // changed.
  if (doc == frontDoc_ && box == selectedFrame_) return;
  // The new pair is remembered before loading, so a source that fails to load is not tried again
  // at each timer call but only after the next change.
  frontDoc_ = doc;
  selectedFrame_ = box;
  rules_ = doc == kNoDocRef ? std::vector<Rule>() : rulesForDoc(doc);
  // The mode must be set before storedDataSource is called, because mode() reads it back from the
  // button and decides whose source is looked up.
  setMode(doc == kNoDocRef ? 0 : modeForDoc(doc));

  // A relative stored path is taken from the folder of the document's file,
  // so that a project and its data travel together.
  const StoredDataSource stored = storedDataSource(doc, mode(), box);
  const std::optional<std::string>& path = stored.path;
  const std::optional<std::string>& sheet = stored.sheet;

  if (!path) {
    // No source for this document or box: the palette shows none.
    if (tabData_) setTabData2(nullptr);
    reloadTable();
    return;
  }
  if (keepsLoadedTable(path, sheet)) {
    reloadTable();
    return;
  }
  std::unique_ptr<MyTabData> table = loadDataSource(*path, sheet, stored.encoding);
  // The sheet that was really loaded can differ from the stored name, for example when none was
  // stored. The real name is written back to the box or the document, depending on the mode.
  if (table && table->sheet() && !stringsAreEqual(*table->sheet(), sheet.value_or(""))) {
    if (mode() != 0 && box)
      setSheetForFrame(box, *table->sheet());
    else if (mode() == 0)
      setSheetForDoc(doc, *table->sheet());
  }
  // A failed load gives null here, which empties the palette instead of leaving the table of the
  // previous document on show.
  setTabData2(std::move(table));
  reloadTable();
}

void BrevoraPanelController::reloadTabData() {
  if (tabData_ && tabData_->wasModified()) reloadTable();
}

// Takes over the table and brings the view and both pop-ups in line with it. Null clears the
// palette.
void BrevoraPanelController::setTabData2(std::unique_ptr<MyTabData> tabData) {
  if (tabData && tabData.get() == tabData_.get()) return;
  if (!tabData && !tabData_) return;
  // The previous table is destroyed here, so references to its keys, path or sheets must not be
  // held across this call.
  tabData_ = std::move(tabData);
  reloadTable();
  if (dataSrcPopup_) {
    if (tabData_ && tabData_->path())
      setupPopupWithPath(dataSrcPopup_, *tabData_->path());
    else
      dataSrcPopup_->removeAllItems();
  }
  if (dataSheetPopup_) {
    // A table without sheets gives an empty list, which still goes to the pop-up so that the
    // entries of the previous table disappear.
    const std::vector<std::string> sheets =
        tabData_ && tabData_->sheets() ? *tabData_->sheets() : std::vector<std::string>();
    setupPopupWithArray(dataSheetPopup_, sheets,
                        tabData_ ? tabData_->sheet() : std::optional<std::string>());
  }
}

bool BrevoraPanelController::setTabDataWithPath(const std::string& path) {
  // The file is loaded before anything is changed, so on failure both the palette and the stored
  // source stay as they were.
  std::unique_ptr<MyTabData> table = loadChosenDataFile(path);
  if (!table) return false;
  setTabData2(std::move(table));
  // Inside the project's folder the path is stored relative to it.
  storeDataSource(frontDoc_, mode(), selectedFrame_, path);
  return true;
}

// Shows its own message when something is missing, so callers simply return on false.
bool BrevoraPanelController::validStateForData() {
  if (frontDoc_ == kNoDocRef) {
    msgBox("noDocOpen");
    return false;
  }
  if (mode() != 0 && !selectedFrame_) {
    msgBox("noTextFrame");
    return false;
  }
  return true;
}

std::optional<std::string> BrevoraPanelController::dataPathForMode() {
  // Looks the path up again for the remembered document, mode and box, so it is found even if the
  // table itself could not be loaded.
  return storedDataSource(frontDoc_, mode(), selectedFrame_).path;
}

bool BrevoraPanelController::canPersonalize() {
  // The order of the checks decides which message appears when several things are missing. The
  // question comes last, so it is put only when the run could otherwise start.
  if (frontDoc_ == kNoDocRef) {
    msgBox("noDocOpen");
    return false;
  }
  if (!pathForDoc(frontDoc_)) {
    msgBox("fileNotSavedErr");
    return false;
  }
  if (mode() != 0 && !isTextFrame(xtGetCurBox())) {
    msgBox("noTextFrame");
    return false;
  }
  if (!tabData_ || tabData_->numberOfRows() == 0) {
    msgBox("invalidDataSrc");
    return false;
  }
  // A document with text stored under kDocNameKey needs a yes before it is processed; a no ends
  // the check with false.
  if (!stringForDoc(frontDoc_, kDocNameKey, "")->empty() && !msgBoxYesNo("processedErr"))
    return false;
  return true;
}

// ---------------------------------------------------------------------------
// Controls

void BrevoraPanelController::doModeBtn(appkit::Object*) {
  // The mode is stored before the document is marked stale. The reload sets the button from the
  // stored mode, so the other way round the choice could be lost. A negative reference gets
  // nothing stored.
  if (frontDoc_ >= 0) setModeForDoc(frontDoc_, mode());
  frontDoc_ = kStaleDocRef;
}

void BrevoraPanelController::doDataSrcBtn(appkit::Object*) {
  if (!dataSrcPopup_) return;
  const std::string path = pathFromPopup(dataSrcPopup_, -1);
  openDocWithPath(path);
  // The entries act as commands to open a path, so the pop-up goes back to its first entry.
  dataSrcPopup_->selectItemAtIndex(0);
}

void BrevoraPanelController::doSheetBtn(appkit::Object*) {
  if (!dataSheetPopup_ || !tabData_) return;
  const std::string title = dataSheetPopup_->titleOfSelectedItem();
  // The held table is changed in place and setTabData2 is not involved, so the view has to be
  // refreshed here.
  tabData_->reloadWithSheet(title);
  reloadTable();
  setStringForDoc(frontDoc_, kSheetKey, title);
}

void BrevoraPanelController::doChooseBtn(appkit::Object*) {
  if (!validStateForData()) return;
  appkit::OpenPanel panel;
  panel.canChooseFiles = true;
  panel.allowedFileTypes = fileTypes();
  std::optional<std::string> current = dataPathForMode();
  // The panel starts in the folder of the current source if that file still exists, otherwise in
  // the folder of the document.
  if (current && pathIsFile(*current))
    panel.directory = stringByDeletingLastPathComponent(*current);
  else if (auto docPath = pathForDoc(frontDoc_))
    panel.directory = stringByDeletingLastPathComponent(*docPath);
  long answer;
  {
    // The modal state ends with this block, before the answer is handled.
    [[maybe_unused]] MyModalDialogState modal;
    answer = appkit::Application::shared().runOpenPanel(panel);
  }
  if (answer != appkit::kModalResponseOK || panel.paths().empty()) return;
  const std::string chosen = panel.paths().front();
  // The file is loaded later, not inside this action. The path is captured by value, because the
  // panel is gone by then.
  appkit::Application::shared().performLater([this, chosen] { setTabDataWithPath(chosen); });
}

std::string BrevoraPanelController::clipboardFile() {
  const std::string name = localizeString("clipboard.txt");
  DocRef doc = frontDoc_;
  // Beside a project "/a/Job" the file is "/a/Job." plus the name, or "/a/Job.box12." plus the
  // name for box 12, so boxes of one document do not overwrite each other's data. A document
  // without a path falls through to the private temporary folder.
  if (clipboardPlace_ == ClipboardPlace::kBesideProject && doc != kNoDocRef)
    if (std::optional<std::string> project = pathForDoc(doc, "")) {
      const std::int32_t box = mode() != 0 && selectedFrame_ ? xt::boxLocalId(selectedFrame_) : 0;
      return *project + (box > 0 ? ".box" + std::to_string(box) : std::string()) + "." + name;
    }
  const std::string folder = privateTemporaryFolder();
  // An empty result means that there is no folder to write to; doClipboardBtn tests for it.
  return folder.empty() ? folder : stringByAppendingPathComponents(folder, name);
}

void BrevoraPanelController::doClipboardBtn(appkit::Object*) {
  if (!validStateForData()) return;
  const std::optional<std::string> text =
      stringWithQuotedStrings(appkit::Pasteboard::general().string());
  if (!text || text->empty()) {
    msgBox("invalidDataErr");
    return;
  }
  // Never a fixed name in the shared temporary folder: another user could
  // have put a link or a FIFO there. A new file of the user's own.
  const std::string file = clipboardFile();
  int error = 0;
  if (file.empty() || !writePrivateFile(file, *text, &error)) {
    // ENOENT is used for the message when no error code was set, as with an empty file name.
    MyLog("doClipboardBtn: cannot write %@: %s", file.empty() ? "the clipboard file" : file,
          std::strerror(error ? error : ENOENT));
    msgBox("invalidDataErr");
    return;
  }
  // From here on the pasted text is treated like a chosen file, and its path is stored as the
  // source.
  setTabDataWithPath(file);
}

void BrevoraPanelController::doActionBtn(appkit::Object*) {
  // Cleared first, so that each early return below leaves it false.
  lastActionRan_ = false;
  if (mode() != 0) {
    if (!canPersonalize()) return;
    DocRef doc = frontDoc_;
    // Emptied before the run, so the report does not mix in results from an earlier one.
    lastRuleReport_ = RuleReport();
    setupTextModel(doc, *tabData_, rules_, &lastRuleReport_);
    processCurrentTextFrame(doc, *tabData_);
    lastActionRan_ = true;
    return;
  }
  // Document mode: doDocumentAction makes the run check (canPersonalize's
  // steps for document mode, in the same order, so the "processedErr"
  // question is asked once), then the run dialog, whose answers complete
  // the run request, the rule results, the backgrounds and the run.
  // Quirk: a table without records (its file missing or empty) counts as no
  // data source, so the run is refused with "invalidDataSrc" rather than
  // started over nothing.
  DocRef doc = frontDoc_;
  RunOutcome outcome;
  const MyTabData* data = tabData_ && tabData_->numberOfRows() > 0 ? tabData_.get() : nullptr;
  // A prepared request is used for one run only: it is moved out and cleared, and the next click
  // starts from a default request.
  RunRequest request = runRequest_ ? std::move(*runRequest_) : RunRequest();
  runRequest_.reset();
  lastActionRan_ = doDocumentAction(doc, data, rules_, std::move(request), &outcome);
  // A run that did not happen leaves the outcome of the last one in place.
  if (lastActionRan_) lastRun_ = std::move(outcome);
}

void BrevoraPanelController::doMenuBtn(appkit::Object*) {
  appkit::Menu* m = menuWithIdentifier(paletteIdentifier());
  m->setFontSize(kSmallSystemFontSize);
  appkit::Application::shared().popUpContextMenu(*m, view_);
}

void BrevoraPanelController::doPrefs(appkit::Object*) { lastActionRan_ = gPrefs && gPrefs->open(); }

void BrevoraPanelController::doFrameNumberBtn(appkit::Object*) {
  std::vector<boxid> boxes;
  // The selection comes as numbers, which are turned back into box references for the call.
  for (std::uint64_t n : selectedFrames()) boxes.push_back(frameWithNumber(n));
  // The leading :: picks the free function; without it the name would mean this method. The same
  // holds for the other calls written this way below.
  lastActionRan_ = ::doFrameNumberBtn(boxes);
}

void BrevoraPanelController::doTableView(appkit::Object*) {
  const bool option = isOptionKeyPressed();
  const std::string text = tableView_ ? placeHolderForRow(tableView_->clickedRow()) : std::string();
  // An empty text means that the click hit no usable row.
  if (text.empty()) {
    beep();
  } else {
    const TextSelection selection = selectedText();
    // With a box in the selection the placeholder goes in there, and the Option key's state is
    // passed along; otherwise it is set for the document.
    if (selection.box) {
      insertPlaceholder(selection, text, option);
    } else {
      DocRef doc = frontDoc_;
      setPlaceholder(doc, text);
    }
  }
  // Runs after the beep as well.
  makeDocActive(frontDoc_);
}

// ---------------------------------------------------------------------------
// Palette menu

std::vector<std::string> pathListLines(const std::vector<std::string>& items,
                                       const std::string& header) {
  // Folders add the entries that EnumFolderFlat reports, other items add themselves, and both go
  // through the filter in addPath. A file chosen twice is listed twice.
  std::vector<std::string> paths;
  for (const std::string& item : items) {
    if (pathIsFolder(item))
      EnumFolderFlat(item, [&](const std::string& p) {
        addPath(p, paths);
        return true;
      });
    else
      addPath(item, paths);
  }
  std::stable_sort(paths.begin(), paths.end(), finderLess);
  // The header goes in after sorting, so that it stays the first line.
  if (!header.empty()) paths.insert(paths.begin(), header);
  return paths;
}

void BrevoraPanelController::doPathList(appkit::Object*) {
  // The layout is loaded for each call, because its view is released again at the end.
  if (!loadNib("PathList", *this) || !pathListView_) return;
  localizeView(pathListView_);
  appkit::OpenPanel panel;
  panel.canChooseFiles = true;
  panel.canChooseDirectories = true;
  panel.allowsMultipleSelection = true;
  panel.canCreateDirectories = true;
  panel.title = localizeString("pathList2");
  panel.prompt = localizeString("choose");
  panel.accessoryView = pathListView_;
  panel.accessoryViewExpanded = true;
  const long answer = appkit::Application::shared().runOpenPanel(panel);
  if (answer == appkit::kModalResponseOK) {
    const std::string header = pathListHeader_ ? pathListHeader_->text() : std::string();
    // An empty list still replaces the clipboard's contents; cancelling the panel leaves them
    // alone.
    const std::vector<std::string> lines = pathListLines(panel.paths(), header);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The return goes between lines only: two paths a and b give "a\rb", without one at the end.
      if (i) text += '\r';
      text += lines[i];
    }
    appkit::Pasteboard& pb = appkit::Pasteboard::general();
    pb.clearContents();
    pb.setString(std::move(text));
  }
  // The accessory view is released.
  appkit::View* accessory = pathListView_;
  pathListView_ = nullptr;
  pathListHeader_ = nullptr;
  releaseTopLevelObject(accessory);
}

void BrevoraPanelController::doNumberSequenceBtn(appkit::Object*) {
  lastActionRan_ = ::doNumberSequenceBtn();
}

void BrevoraPanelController::doCreateOMRFrame(appkit::Object*) {
  lastActionRan_ = ::doCreateOMRFrame() != nullptr;
}

void BrevoraPanelController::doCopyFrames(appkit::Object*) {
  std::vector<boxid> boxes;
  for (std::uint64_t n : selectedFrames()) boxes.push_back(frameWithNumber(n));
  lastActionRan_ = ::doCopyFrames(boxes);
}

void BrevoraPanelController::doRemoveMetaData(appkit::Object*) {
  lastActionRan_ = false;
  // Asks the host for the front document directly and reads the mode from the document, so it does
  // not depend on the remembered state being up to date.
  const DocRef doc = frontDocRef();
  if (doc == kNoDocRef) {
    msgBox("noDocOpen");
    return;
  }
  if (modeForDoc(doc) != 0) {
    const boxid box = xtGetCurBox();
    if (!isTextFrame(box)) {
      msgBox("noTextFrame");
      return;
    }
    // The question comes after the checks, and a no leaves everything unchanged, with
    // lastActionRan_ still false.
    if (!msgBoxYesNo("askMetaData")) return;
    frontDoc_ = removeMetaData(box);
  } else {
    if (!msgBoxYesNo("askMetaData")) return;
    frontDoc_ = removeMetaData(doc);
  }
  lastActionRan_ = true;
  redrawDoc(kNoDocRef);
}

void BrevoraPanelController::doAbout(appkit::Object*) { ::doAbout(nullptr); }

// ---------------------------------------------------------------------------
// Table context menu

void BrevoraPanelController::menuNeedsUpdate(appkit::Menu& m) {
  // The menu is filled anew each time, because its entries depend on the clicked row: edit and
  // delete for a rule, new whenever a table is loaded.
  m.removeAllItems();
  const long row = tableView_ ? tableView_->clickedRow() : -1;
  const long n = tabData_ ? static_cast<long>(tabData_->keys().size()) : 0;
  if (ruleForRow(row)) {
    // Same arithmetic as in ruleForRow, which has just confirmed that the index is in range. It
    // must stay a long, since ruleIndexOf asks for exactly that type and would find nothing in an
    // int.
    const long index = row - n - 1;
    m.addItemWithTitle(localizeString("edit…"), "doEditRule:", this)->setRepresentedObject(index);
    m.addItemWithTitle(localizeString("delete…"), "doDeleteRule:", this)
        ->setRepresentedObject(index);
  }
  if (tabData_) m.addItemWithTitle(localizeString("new…"), "doNewRule:", this);
}

long BrevoraPanelController::ruleIndexOf(appkit::Object* sender) const {
  auto* item = dynamic_cast<appkit::MenuItem*>(sender);
  if (!item) return -1;
  const long* index = std::any_cast<long>(&item->representedObject());
  // The index was stored when the menu was built, so it is checked against the rules as they are
  // now. The pointer form of any_cast gives null for a wrong type instead of throwing.
  if (!index || *index < 0 || *index >= static_cast<long>(rules_.size())) return -1;
  return *index;
}

// Each change to rules_ ends here, so the document and the view follow the list.
void BrevoraPanelController::saveRulesAndReload() {
  saveRules(rules_, frontDoc_);
  reloadTable();
}

void BrevoraPanelController::doEditRule(appkit::Object* sender) {
  const long i = ruleIndexOf(sender);
  if (i < 0 || !sRuleEditor) return;
  Rule& rule = rules_[static_cast<std::size_t>(i)];
  // The editor works on a copy, so a cancelled dialog leaves the rule untouched. The reference
  // above points into rules_, which must not change while the dialog runs.
  Rule edited = rule;
  long answer;
  {
    [[maybe_unused]] MyModalDialogState modal;
    answer = sRuleEditor(edited, namesForRules(rules_, rule.name));
  }
  if (answer != 1) return;
  rule = std::move(edited);
  saveRulesAndReload();
}

void BrevoraPanelController::doDeleteRule(appkit::Object* sender) {
  const long i = ruleIndexOf(sender);
  if (i < 0) return;
  // The question names the rule, and the list is touched only after a yes.
  if (!msgBoxYesNo("askRule", rules_[static_cast<std::size_t>(i)].name)) return;
  rules_.erase(rules_.begin() + i);
  saveRulesAndReload();
}

void BrevoraPanelController::doNewRule(appkit::Object*) {
  if (!sRuleEditor) return;
  Rule rule = Rule::rule();
  std::vector<std::string> names;
  // The editor gets the names of all existing rules along with the new one.
  for (const Rule& r : rules_) names.push_back(r.name);
  long answer;
  {
    [[maybe_unused]] MyModalDialogState modal;
    answer = sRuleEditor(rule, names);
  }
  if (answer != 1) return;
  // A new rule goes to the end of the list, so the rows of the existing rules do not move.
  rules_.push_back(std::move(rule));
  saveRulesAndReload();
}

// ---------------------------------------------------------------------------
// Layout

void BrevoraPanelController::awakeFromLayout() {
  // awakeFromLayout runs for both layouts; the palette's own work is for
  // the content view only, once.
  if (!view_ || !tableView_ || tableView_->menu()) return;
  // The menu set at the end of this method doubles as the mark that the work is done, which is
  // what the test above looks for.
  localizeView(view_);
  setupScrollView();
  // This object is the menu's delegate, so menuNeedsUpdate supplies the entries.
  tableView_->setMenu(menuWithDelegate(this, "", kSmallSystemFontSize));
}

void BrevoraPanelController::setupScrollView() {
  if (!view_ || !scrollView_) return;
  // Remembers the gap between the top of the scroll view and the top of the palette, as the layout
  // has it.
  yPos_ = view_->frame().height - scrollView_->frame().maxY();
}

void BrevoraPanelController::adjustScrollView() {
  if (!view_ || !scrollView_) return;
  const double now = view_->frame().height - scrollView_->frame().maxY();
  // Restores the remembered gap by changing the height only. With a gap of 60 in the layout and 40
  // now, d is 20; a height smaller by 20 lowers the upper edge and makes the gap 60 again. A
  // negative d makes the view taller.
  const double d = yPos_ - now;
  if (d == 0) return;
  appkit::Rect frame = scrollView_->frame();
  frame.height -= d;
  scrollView_->setFrame(frame);
}

// ---------------------------------------------------------------------------
// Factory

void installPanelControllerFactory() {
  // Only the recipe is registered here; a controller is created when the factory is called, and
  // the caller owns it.
  setPanelControllerFactory([] { return std::make_unique<BrevoraPanelController>(); });
}

BrevoraPanelController* brevoraPanelController() {
  // Gives null when there is no controller or when it is of another class, so callers have to test
  // the result.
  return dynamic_cast<BrevoraPanelController*>(panelController());
}
