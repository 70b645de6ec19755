// The story merge driver.
//
// The merge tables are written only by setupTextModel, each replaced as a
// whole, and never while a text model exists; models take the tables in
// force when they are built.

#include "merge/StoryMerge.h"

#include <string>
#include <utility>

#include "host/Adapter.h"
#include "host/Switches.h"
#include "meta/Metadata.h"
#include "rules/ScriptEvaluation.h"
#include "support/FileGate.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"

// ---------------------------------------------------------------------------
// Preparing a merge

std::shared_ptr<const RuleResults> setupTextModel(xt::DocRef doc, const MyTabData& tabData,
                                                  const std::vector<Rule>& rules,
                                                  RuleReport* report) {
  // The global points at the same object that is filled below, so results added through the local
  // pointer are visible there. Each call makes a new table rather than clearing the old one, so
  // whoever still shares the earlier table keeps its values.
  auto results = std::make_shared<RuleResults>();
  sRuleResults = results;

  sStyleSheets = xt::styleSheetsForDoc(doc);
  auto ids = std::make_shared<CharStyleIds>();
  const std::int32_t count = xt::charStyleCount(sStyleSheets);
  for (std::int32_t i = 0; i < count; ++i) {
    // The position in the list and the sheet's id are different numbers: i only enumerates, and
    // the map stores the id. An id that yields no sheet is skipped.
    const std::int32_t id = xt::charStyleIdAt(sStyleSheets, i);
    if (auto sheet = xt::charStyleSheet(sStyleSheets, id)) (*ids)[utf8FromUTF16(sheet->name)] = id;
  }
  sCharStyleIds = ids;

  // Emptied before the loop, so a report object used for an earlier merge does not carry its
  // failures into this one.
  if (report) *report = RuleReport{};
  for (const Rule& rule : rules) {
    // Table rules translate a column; script rules run once per record
    // (errors go to the log and the report, the record gets one empty string).
    RuleFailures failures;
    (*results)[rule.name] = valuesForRule(rule, tabData, &failures);
    if (report) report->add(std::move(failures));
  }
  return results;
}

// ---------------------------------------------------------------------------
// Selection

xt::boxid selectedFrame() { return xtGetCurBox(); }

std::vector<std::uint64_t> selectedFrames() {
  std::vector<std::uint64_t> frames;
  xt::boxid current = xtGetCurBox();
  if (!current) return frames;
  std::vector<xt::boxid> members = xt::boxGroupMembers(current);
  // An empty member list means the current box stands for itself alone, so the result is never
  // empty once there is a current box.
  if (members.empty()) members.push_back(current);
  frames.reserve(members.size());
  for (xt::boxid box : members) frames.push_back(xt::boxHandleNumber(box));
  return frames;
}

xt::boxid frameWithNumber(std::uint64_t number) { return xt::boxFromHandleNumber(number); }

TextSelection selectedText() {
  TextSelection selection;
  xt::boxid box = xtGetCurBox();
  // The fields are set only after every check has passed, so each early return hands back the
  // default selection and callers need to test only the story.
  if (!isTextFrame(box)) return selection;
  xt::StoryRef story = nullptr;
  std::int32_t start = 0, end = 0;
  if (!xt::selectionOfTextBox(box, story, start, end) || !story) return selection;
  selection.box = box;
  selection.story = story;
  selection.selStart = start;
  selection.selEnd = end;
  return selection;
}

// ---------------------------------------------------------------------------
// Placeholders and column tags

void insertPlaceholder(const TextSelection& selection, std::string_view key, bool withSpace) {
  if (!selection.story) return;
  std::u16string text = u"<<";
  text += utf16FromUTF8(key);
  if (withSpace) text += u' ';
  text += u">>";
  // Counted in UTF-16 units, the same measure as the story offsets. Key "Name" with withSpace
  // gives "<<Name >>", 9 units; with selEnd 10 the caret ends at 19.
  const auto length = static_cast<std::int32_t>(text.size());
  const std::int32_t pos = selection.selEnd;
  xt::setStorySelection(selection.story, pos, pos);
  if (xt::insertStoryChars(selection.story, pos, text) == xt::kNoErr) {
    xt::noteStoryChange(selection.story, pos, length, 1);
    xt::setStorySelection(selection.story, pos + length, pos + length);
  }
  // This runs even when the insertion failed. A number of 0 or less counts as untagged; a box that
  // already has a number keeps it.
  if (selection.box && frameNumberForFrame(selection.box) <= 0) {
    setFrameNumberForFrame(selection.box, 1);
    redrawDoc(-1);
  }
}

void setPlaceholder(xt::DocRef& doc, std::string_view key) {
  // A key shorter than two characters is safe here: substr shortens the range and the comparison
  // is simply false.
  const bool background = key.substr(0, 2) == "BG";
  for (std::uint64_t number : selectedFrames()) {
    xt::boxid box = frameWithNumber(number);
    const std::int16_t kind = xt::boxContentKind(box);
    if (kind == xt::kContentPicture || (kind == xt::kContentNone && background)) {
      setColNameForFrame(box, std::string(key));
      if (frameNumberForFrame(box) <= 0) setFrameNumberForFrame(box, 1);
    }
    redrawDoc(doc);
  }
}

// ---------------------------------------------------------------------------
// Stories

xt::StoryRef createStory(xt::DocRef& doc) { return createStory(xt::storyCollectionForDoc(doc)); }

xt::StoryRef createStory(xt::StoryCollectionRef collection) {
  if (!collection) return nullptr;
  return xt::newStory(collection);
}

void deleteStory(xt::StoryRef story) {
  if (story) xt::disposeStory(story);
}

void copyStory(xt::StoryRef source, xt::StoryRef destination) {
  if (!destination) return;
  // Clearing comes first, so a null source leaves the destination empty. The two must be different
  // stories, or the text is gone before it is copied.
  xt::clearStory(destination, -1);
  if (source) xt::copyStoryRange(source, 0, xt::getStoryLen(source), destination, 0);
}

bool isOverset(xt::boxid box) {
  if (!box) return false;
  auto records = xt::boxLineRecords(box);
  // A box for which the host lays out no line counts as overset.
  if (!records || records->size() < xt::kLineRecordSize) return true;
  // Byte offset of the last complete record; the division drops an incomplete tail. With records
  // of R bytes, a block of 3R + 2 bytes holds three, and the last starts at 2R.
  const std::size_t last = (records->size() / xt::kLineRecordSize - 1) * xt::kLineRecordSize;
  return xt::decodeLineRecord(records->data() + last).placed == false;
}

// ---------------------------------------------------------------------------
// List merge

namespace {

// Quirk: the chain is walked from its first box even when a later box of
// it is selected: record i's copy starts at the beginning of the story, so
// the anchored boxes of earlier boxes belong to the first records.
std::vector<xt::boxid> anchoredBoxesOfChain(xt::boxid box) {
  while (xt::boxid previous = xt::previousLinkedBox(box)) box = previous;
  std::vector<xt::boxid> anchored;
  for (; box; box = xt::nextLinkedBox(box)) {
    std::vector<xt::boxid> inBox = xt::anchoredBoxes(box);
    anchored.insert(anchored.end(), inBox.begin(), inBox.end());
  }
  return anchored;
}

}  // namespace

void processCurrentTextFrame(xt::DocRef& doc, const MyTabData& tabData) {
  const TextSelection sel = selectedText();
  if (!sel.story) return;
  // Declared after the early return, so no command sequence is begun when there is no text box,
  // and kept in scope to the end so that it spans the text and the picture changes.
  MyCommandSequence sequence("Brevora");

  xt::StoryRef tpl = createStory(doc);
  xt::StoryRef work = nullptr;
  if (tpl) {
    clearStory(tpl, -1);
    xt::copyStoryRange(sel.story, 0, getStoryLen(sel.story), tpl, 0);
    // The text must be in the template before it is cleared here. The copies are then appended to
    // the emptied story, so with no records the box stays empty.
    clearStory(sel.story, getStoryLen(sel.story));
    work = createStory(doc);
  }
  const std::int64_t rows = tabData.numberOfRows();
  if (tpl && work) {
    for (std::int64_t i = 0; i < rows; ++i) {
      // Filling the model changes the working story, so each record starts again from the
      // untouched template.
      copyStory(tpl, work);
      MyTextModel model(work);
      processMyTextModel(model, tabData.rows(), i);
      model.addCR();
      // Appending at the current end keeps the copies in record order. The return is added to the
      // working story beforehand, so it travels with the copy and the last record gets one too.
      xt::copyStoryRange(work, 0, getStoryLen(work), sel.story, getStoryLen(sel.story));
      clearStory(work, -1);
    }
  }

  if (tpl && work && rows > 0) {
    const std::vector<xt::boxid> anchored = anchoredBoxesOfChain(sel.box);
    // Each copy brings the same anchored boxes, so an even share belongs to each record: 12 boxes
    // and 4 records give 3 each, and record index 2 owns boxes 6 to 8. Boxes left over by the
    // division are not touched, and a share of 0 skips the loop.
    const auto per = static_cast<std::int64_t>(anchored.size()) / rows;
    for (std::int64_t i = 0; i < rows && per > 0; ++i) {
      const RowMapping* mapping = tabData.mappingForRow(i);
      for (std::int64_t k = 0; k < per; ++k) {
        xt::boxid box = anchored[static_cast<std::size_t>(i * per + k)];
        // An anchored box without a frame number is not merged and keeps its metadata.
        if (frameNumberForFrame(box) <= 0) continue;
        const std::string column = colNameForFrame(box);
        std::optional<std::string_view> path =
            mapping ? mapping->valueForKey(column) : std::nullopt;
        // A relative path is taken from the data file's folder.
        const std::string file = path ? pathInFolder(tabData.baseFolder(), *path) : std::string();
        if (!file.empty() && pathIsFile(file) && dataFileAllowed(file))
          placeImageInFrame(box, file, 0);
        // Done whether or not a picture was placed, and only after the column name has been read
        // from the box.
        setNodeForFrame(box, pugi::xml_node());
      }
    }
  }

  // Either story may be null here when creating it failed; deleteStory ignores null.
  deleteStory(work);
  deleteStory(tpl);
  redrawDoc(doc);
}
