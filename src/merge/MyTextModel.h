#pragma once
// The placeholder text model: fills one story with the values of one record.
//
// A placeholder is "<<", a key, ">>" inside one paragraph (paragraphs end at
// "\r"). The model replaces every placeholder by the record's value for its
// key (or a rule's value), applies the character style sheet the data names,
// removes paragraphs the merge left empty, re-appends line-end characters
// and drops the story's trailing returns. Keys ending in "#" move the
// placeholders after them to the next record.
//
// Uses the host's text requests (xt) and the record rows of src/data; reads
// the merge tables below, which setupTextModel (StoryMerge.h) fills.
//
// Positions and lengths are UTF-16 units of the story. Nothing here throws
// or shows a message: missing values become the empty string, unknown style
// names are ignored, edits past the story's end are skipped.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/RowMapping.h"
#include "xt/XT.h"

// ---------------------------------------------------------------------------
// Merge tables (process-wide; replaced as a whole by setupTextModel, read by
// every model; main thread only, never written while a model exists)

// One rule value of one record: one string (the value) or two (the value
// and a character style sheet name).
using RuleValue = std::vector<std::string>;
// Rule name -> one value per record of the data source, in record order.
using RuleResults = std::map<std::string, std::vector<RuleValue>, std::less<>>;
// Character style sheet name -> the host's id of that sheet.
using CharStyleIds = std::map<std::string, std::int32_t, std::less<>>;

// Never null: empty tables before the first merge.
extern std::shared_ptr<const RuleResults> sRuleResults;
extern std::shared_ptr<const CharStyleIds> sCharStyleIds;
// The style sheet collection the sheets' attributes are read from; none
// before the first merge.
extern xt::StyleSheetsRef sStyleSheets;

// ---------------------------------------------------------------------------

// One placeholder occurrence in a model's snapshot.
struct BrevoraPlaceHolder {
  std::int32_t pos1 = 0;  // position of the "<<"
  std::int32_t pos2 = 0;  // position of the ">>"
  // The record in force when the placeholder was found: its row mapping
  // (null past the last record; the rows are not changed during a merge, so
  // the row is shared, not copied) and its index.
  const RowMapping* mapping = nullptr;
  std::int64_t row = 0;

  static BrevoraPlaceHolder placeHolderWithPos1(std::int32_t pos1, std::int32_t pos2);
  // The key: the text from pos1 + 2 up to pos2.
  std::u16string_view key(std::u16string_view text) const;
  // "pos1: %d, pos2: %d, mapping: %@".
  std::string description() const;
};

// A placeholder's value the host refused to insert because the layout's text
// would pass its limit (kMaxStoryChars UTF-16 units): the merge leaves it out.
struct LeftOutValue {
  std::int64_t row = 0;    // the record the placeholder was filled from
  std::string key;         // its column (or rule), without separator suffix
  std::int64_t units = 0;  // the value's length in UTF-16 units
};

// The model over one story for one record. Build it, fill it once
// (processMyTextModel), destroy it. Copying is not allowed.
class MyTextModel {
 public:
  // Over the story shown in a text box; a box without text gives an empty
  // model, which changes nothing.
  explicit MyTextModel(xt::boxid box);
  // Over a story; a null story gives an empty model.
  explicit MyTextModel(xt::StoryRef story);
  ~MyTextModel();
  MyTextModel(const MyTextModel&) = delete;
  MyTextModel& operator=(const MyTextModel&) = delete;

  // Fills the story from record `row` of `rows`. A row outside 0 <= row <
  // rows.size() leaves the story unchanged. Returns true.
  bool process(const std::vector<RowMapping>& rows, std::int64_t row);

  // Text operations on the story (positions in UTF-16 units).
  // Inserts text at pos (styled with the named character style sheet when
  // there is one); answers the position after it when moveSelection is
  // true, else pos.
  std::int32_t insertTextAt(std::int32_t pos, const std::u16string& text,
                            std::string_view styleName, bool moveSelection);
  // Deletes count characters at pos when count >= 1 and the story holds at
  // least pos + count characters; lineLen goes down by count.
  void deleteTextAt(std::int32_t pos, std::int32_t count);
  // Applies the character style sheet of that name (looked up in
  // charStyles; unknown names and id -1 are ignored). pos -1 is the story's end.
  void applyCharStyle(std::string_view styleName, std::int32_t pos, std::int32_t count);
  // Inserts "\r" at the end of the story and puts the caret after it.
  void addCR();
  // The story's last unit, 0 for an empty story.
  char16_t lastChar();
  void deleteLastChar();
  // Deletes the run of spaces ending at pos (the character at 0 is never
  // examined); a pos below 1 changes nothing.
  void rmvSpacesBackwards(std::int32_t pos);

  // Fields.
  xt::boxid box() const { return box_; }
  xt::StoryRef story() const { return story_; }
  const CharStyleIds& charStyles() const { return *charStyles_; }
  // Snapshot of the story at construction with one "\r" appended.
  const std::u16string& text() const { return buf_.text; }
  std::int64_t row() const { return row_; }
  const RowMapping* mapping() const { return mapping_; }
  std::int32_t lineLen() const { return lineLen_; }
  char16_t lineEndChar() const { return lineEndChar_; }
  bool rmvEmptyLines() const { return rmvEmptyLines_; }
  void setRmvEmptyLines(bool remove) { rmvEmptyLines_ = remove; }
  // The values process left out for the host's text limit, in the order met.
  const std::vector<LeftOutValue>& leftOut() const { return leftOut_; }

  // One paragraph holding at least one placeholder: its first position,
  // its length plus one for its return, and its placeholders (the range
  // [firstPh, firstPh + phCount) of the scanned occurrences).
  struct Line {
    std::int32_t pos = 0;
    std::int32_t len = 0;
    std::uint32_t firstPh = 0;
    std::uint32_t phCount = 0;
  };
  // The scan of the snapshot (valid after process): lines and occurrences.
  const std::vector<Line>& scannedLines() const { return buf_.lines; }
  const std::vector<BrevoraPlaceHolder>& scannedPlaceHolders() const { return buf_.phs; }

  // Value and style for a key of an occurrence (separator suffixes, record
  // value, "#"-column style, rule value). The value and the style view stay
  // valid until the next call on this model; an empty style is none.
  const std::u16string& stringAndStyleForKey(std::u16string_view key, const BrevoraPlaceHolder& ph,
                                             std::string_view& style);

 private:
  void takeSnapshot();
  void setRow(std::int64_t row);
  void offsetRow(std::int64_t delta);
  void lines();
  // keyInfos: the decoded keys of the scan, one per placeholder.
  void doLine(const Line& line, const void* keyInfos);
  // Record value (with the style its "#" column names) or rule value (with
  // its style) for a key without suffix, UTF-8; empty when there is none.
  std::string_view stringForPlaceHolder(std::string_view key, std::string_view styleKey,
                                        const BrevoraPlaceHolder& ph, std::string_view& style);
  const xt::CharAttrs* sheetAttrs(std::int32_t id);

  xt::boxid box_ = nullptr;
  xt::StoryRef story_ = nullptr;
  std::shared_ptr<const CharStyleIds> charStyles_;
  const std::vector<RowMapping>* rows_ = nullptr;
  std::int64_t row_ = 0;
  const RowMapping* mapping_ = nullptr;
  std::int32_t lineLen_ = 0;
  char16_t lineEndChar_ = 0;
  bool rmvEmptyLines_ = true;
  bool insertRefused_ = false;  // the last insertTextAt passed the text limit
  std::vector<LeftOutValue> leftOut_;

  // The story's length as the model's own edits left it (the story is only
  // written to while the model lives).
  std::int32_t storyLen_ = 0;

  // The model's working memory. A model takes the buffers a destroyed model
  // left behind (per thread), so filling record after record allocates
  // nothing once the buffers have grown to the template's size.
  struct Buffers {
    std::u16string text;  // the snapshot
    std::vector<Line> lines;
    std::vector<BrevoraPlaceHolder> phs;
    std::u16string value;  // a value in UTF-16
    std::u16string insert;
    // Sheet attributes read so far (id, attributes; none when the
    // collection has no such sheet).
    std::vector<std::pair<std::int32_t, std::optional<xt::CharAttrs>>> sheets;
    void clear();
  };
  Buffers buf_;
};

// Fills the model's story from record `row` of `rows`; returns true.
bool processMyTextModel(MyTextModel& model, const std::vector<RowMapping>& rows, std::int64_t row);

// When 0 <= row < rows.size(): builds a model over the box's story, sets its
// rmvEmptyLines, fills it and destroys it; otherwise nothing. Returns true.
// With leftOut, the values the model left out are appended there.
bool processTextModel(xt::boxid box, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines, std::vector<LeftOutValue>* leftOut = nullptr);
// The same over a story (detached or not). Returns true.
bool processTextModel(xt::StoryRef story, const std::vector<RowMapping>& rows, std::int64_t row,
                      bool rmvEmptyLines, std::vector<LeftOutValue>* leftOut = nullptr);
