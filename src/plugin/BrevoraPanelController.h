#pragma once
// The main palette: the floating panel, managed by the host's palette
// manager, through which a person chooses the data source of the front
// document (or of the selected text box), inserts placeholders, edits rules,
// starts runs and reaches the frame tools. One controller lives for the
// whole host process (host/PanelHooks.h); activation creates it through the
// factory installPanelControllerFactory() installs.
//
// It is the palette's provider for the host's palette manager, the owner of
// the layouts "Panel" and "PathList", the data source and double-click
// target of the placeholder table and the delegate of the table's context
// menu. While the palette is visible the host's idle callback sends
// timerProc, which checks the front document and the current box and
// reloads the matching data source and rules.
//
// May call: every folder of the system (data sources, rules, metadata and
// frame tools, the story merge driver, the run), the host adapter and
// switches, the user interface and the stand-ins. Main thread only.
//
// Decisions the palette takes itself:
// - The state check loads the stored sheet of a workbook when the workbook
//   still has it, else its first sheet; a sheet that differs from the stored
//   one after loading is written back where the path is stored (the box in
//   text-box mode, the document otherwise).
// - The loaded table is kept while path, sheet and the file's modification
//   time are unchanged (a delimited text table has no sheet: the stored sheet
//   is then "" or absent), so selecting another box in document mode does not
//   read the file again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Layout.h"
#include "appkit/Menu.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "data/MyTabData.h"
#include "host/Adapter.h"
#include "host/PanelHooks.h"
#include "merge/Run.h"
#include "merge/RunRequest.h"
#include "rules/Rule.h"
#include "rules/RuleReport.h"
#include "xt/XT.h"

// The palette's document-state marker: the next check reloads.
constexpr DocRef kStaleDocRef = -2;
// The default origin of the palette on first use ("pos").
constexpr const char* kDefaultPanelPos = "400 400";
// The preference key of the palette's origin.
constexpr const char* kPanelPosKey = "pos";

// Edits a rule with the rule editor: the rule, the names it must not take.
// Answers the editor's result (1 for OK).
using RuleEditor = std::function<long(Rule& rule, const std::vector<std::string>& names)>;

class BrevoraPanelController : public PanelController,
                               public xt::PanelProvider,
                               public appkit::LayoutOwner,
                               public appkit::TableDataSource,
                               public appkit::MenuDelegate {
 public:
  // init: registers the three menu callbacks (add items, update items,
  // context menu) with the plug-in's identifier, flags 1, priority 200, then
  // registers the palette with the palette manager.
  BrevoraPanelController();
  ~BrevoraPanelController() override;

  // The palette identifier: the bundle identifier in lower case.
  static std::string paletteIdentifier();

  // --- PanelController
  bool visible() const override { return visible_; }
  void timerProc() override;
  void shutDown() override;

  // --- palette manager (xt::PanelProvider)
  appkit::View* viewWithIdentifier(const std::string& identifier) override;
  std::string nameWithIdentifier(const std::string& identifier) override;
  std::string iconWithIdentifier(const std::string& identifier) override;
  appkit::Menu* menuWithIdentifier(const std::string& identifier) override;
  void didOpenPanelView(appkit::View* view) override;
  void willClosePanelView(appkit::View* view) override;

  // --- host menus
  void addMenuItems(appkit::Menu& menuBar);
  void updateMenuItems(appkit::Menu& menu);
  void doContextMenu(appkit::Menu& menu);

  // --- show and hide
  void show();
  void hide();
  void doShowHide(appkit::Object* sender);
  void savePos();

  // --- control actions
  void doModeBtn(appkit::Object* sender);
  void doDataSrcBtn(appkit::Object* sender);
  void doSheetBtn(appkit::Object* sender);
  void doChooseBtn(appkit::Object* sender);
  void doClipboardBtn(appkit::Object* sender);
  void doActionBtn(appkit::Object* sender);
  void doMenuBtn(appkit::Object* sender);
  void doPrefs(appkit::Object* sender);
  void doFrameNumberBtn(appkit::Object* sender);
  void doTableView(appkit::Object* sender);

  // --- palette menu
  void doPathList(appkit::Object* sender);
  void doNumberSequenceBtn(appkit::Object* sender);
  void doCreateOMRFrame(appkit::Object* sender);
  void doCopyFrames(appkit::Object* sender);
  void doRemoveMetaData(appkit::Object* sender);
  void doAbout(appkit::Object* sender);
  bool validateMenuItem(appkit::MenuItem& item) override;

  // --- table context menu
  void menuNeedsUpdate(appkit::Menu& menu) override;
  void doEditRule(appkit::Object* sender);
  void doDeleteRule(appkit::Object* sender);
  void doNewRule(appkit::Object* sender);

  // --- the table's data source
  long numberOfRowsInTableView(appkit::TableView& table) override;
  std::string objectValueForTableColumn(appkit::TableView& table, appkit::TableColumn* column,
                                        long row) override;
  // The text of a row: a key, "-", a rule name; empty outside the rows.
  std::string placeHolderForRow(long row) const;
  // The rule of a rule row, or null.
  const Rule* ruleForRow(long row) const;

  // --- state
  void doDocStateChange();
  void reloadTabData();
  void setTabData2(std::unique_ptr<MyTabData> tabData);
  // Loads the path and, when it gives rows, shows it and stores it as the
  // data path of the mode's owner; false after "invalidDataErr".
  bool setTabDataWithPath(const std::string& path);
  bool validStateForData();
  bool canPersonalize();
  // The stored data path of the current mode: the box's in text-box mode,
  // the document's otherwise; a relative one taken from the project's
  // folder (storedDataSource).
  std::optional<std::string> dataPathForMode();

  // --- scroll view fitting
  void setupScrollView();
  void adjustScrollView();
  void awakeFromLayout() override;

  // --- properties
  appkit::View* view() const { return view_; }
  appkit::Menu* menu() const { return menu_.get(); }
  appkit::PopUpButton* dataSrcPopup() const { return dataSrcPopup_; }
  appkit::PopUpButton* dataSheetPopup() const { return dataSheetPopup_; }
  appkit::PopUpButton* modeBtn() const { return modeBtn_; }
  appkit::ScrollView* scrollView() const { return scrollView_; }
  appkit::TableView* tableView() const { return tableView_; }
  MyTabData* tabData() const { return tabData_.get(); }
  double yPos() const { return yPos_; }
  appkit::MenuItem* showHideCmd() const { return showHideCmd_; }
  int mode() const;
  void setMode(int mode);
  const std::vector<Rule>& rules() const { return rules_; }
  DocRef frontDoc() const { return frontDoc_; }
  // The table's context menu (awakeFromLayout makes it).
  appkit::Menu* tableMenu() const;

  // The rule editor the rule commands run (RuleController::runModal; an
  // empty function restores it); answers the one it replaces.
  static RuleEditor setRuleEditor(RuleEditor editor);
  // What the last run of the action button did (document mode), for the
  // program's report; none before the first run.
  const std::optional<RunOutcome>& lastRun() const { return lastRun_; }
  // True when the last action button press ran (a list merge or a run), or
  // the last frame tool (frame number button, number sequence, OMR box, copy
  // frames, metadata removal) did its work: for the program's report.
  bool lastActionRan() const { return lastActionRan_; }
  // The run request the program hands to the next press of the action
  // button: its data file, workers, shard and split, the options no control
  // of the palette sets. The press takes it (once) and completes it with
  // the run dialog's answers; without one the press makes a person's run
  // (one process, one file).
  void setRunRequest(std::optional<RunRequest> request) { runRequest_ = std::move(request); }
  // Where the clipboard button keeps the clipboard's text (a new file, mode
  // 0600, see writePrivateFile), which becomes the data source:
  //   kPrivateFolder  the localized "clipboard.txt" in the process's private
  //                   temporary folder, which goes when the process ends
  //                   (the host's palette: the default);
  //   kBesideProject  "NAME.clipboard.txt" beside the front document's project
  //                   NAME.qxp ("NAME.box7.clipboard.txt" for box 7 in
  //                   text-box mode), for a program that saves the project
  //                   with the pasted source and ends before the source is
  //                   read again. A project never saved: the private folder.
  enum class ClipboardPlace { kPrivateFolder, kBesideProject };
  void setClipboardPlace(ClipboardPlace place) { clipboardPlace_ = place; }
  // The file the clipboard button writes now; empty when there is none.
  std::string clipboardFile();
  // The rules that failed in the last list merge (text-box mode's action).
  const RuleReport& lastRuleReport() const { return lastRuleReport_; }

 private:
  void reloadTable();
  void redrawTable();
  void saveRulesAndReload();
  bool keepsLoadedTable(const std::optional<std::string>& path,
                        const std::optional<std::string>& sheet);
  long ruleIndexOf(appkit::Object* sender) const;

  appkit::View* view_ = nullptr;
  std::unique_ptr<appkit::Menu> menu_;
  appkit::PopUpButton* dataSrcPopup_ = nullptr;
  appkit::PopUpButton* dataSheetPopup_ = nullptr;
  appkit::PopUpButton* modeBtn_ = nullptr;
  appkit::ScrollView* scrollView_ = nullptr;
  appkit::TableView* tableView_ = nullptr;
  std::unique_ptr<MyTabData> tabData_;
  double yPos_ = 0;
  std::int32_t addMenuItems_ = 0;
  std::int32_t updateMenuItems_ = 0;
  std::int32_t contextMenuProc_ = 0;
  appkit::MenuItem* showHideCmd_ = nullptr;
  bool visible_ = false;
  std::vector<Rule> rules_;

  DocRef frontDoc_ = kStaleDocRef;
  boxid selectedFrame_ = nullptr;
  appkit::View* pathListView_ = nullptr;
  appkit::TextField* pathListHeader_ = nullptr;
  bool registered_ = false;
  bool lastActionRan_ = false;
  std::optional<RunOutcome> lastRun_;
  RuleReport lastRuleReport_;
  std::optional<RunRequest> runRequest_;
  ClipboardPlace clipboardPlace_ = ClipboardPlace::kPrivateFolder;
};

// Installs the factory that makes activation create a BrevoraPanelController.
void installPanelControllerFactory();
// The controller activation made, or null (no activation, or another kind).
BrevoraPanelController* brevoraPanelController();

// Builds the path list as doPathList does from the chosen items: a folder
// gives its direct contents, a file itself; only regular files (no FIFO,
// device or socket) whose name does not start with "." and whose extension
// is not "db" (any case) are taken,
// sorted as the desktop's file lists sort (numbers by value, case
// ignored), after the header line when it is not empty.
std::vector<std::string> pathListLines(const std::vector<std::string>& items,
                                       const std::string& header);
