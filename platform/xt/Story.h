#pragma once
// Stories, character and paragraph attributes, style sheets, fonts and
// colours of the host.
//
// A story is UTF-16 text (positions and lengths in UTF-16 units) with one
// character attribute record per character, kept as runs of record ids of
// the document's story collection, and one paragraph attribute record per
// paragraph. A text chain shares one story; detached
// stories belong to the collection and to no box. Every story has a
// selection (start, end) and a change counter the layout uses for caching.
// Ranges are clamped to the story; a request on no story does nothing.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "xt/Types.h"

namespace xt {

// The object replacement character that stands in the text for an anchored box.
constexpr char16_t kAnchorChar = u'\uFFFC';

// ---------------------------------------------------------------------------
// Stories of boxes and detached stories

StoryRef storyOfBox(boxid box);                        // none for a box that holds no text
std::vector<boxid> boxesOfStory(StoryRef story);       // the chain in order; empty for detached
StoryCollectionRef storyCollectionForDoc(DocRef doc);  // none for none
StoryCollectionRef storyCollectionOf(StoryRef story);
DocRef docForStory(StoryRef story);
// A new, empty detached story in the collection; none for no collection.
StoryRef newStory(StoryCollectionRef collection);
// Disposes of a detached story (boxes' stories are refused: kErrParam).
HostErr disposeStory(StoryRef story);
bool storyExists(StoryRef story);

std::int32_t getStoryLen(StoryRef story);  // 0 for none
std::u16string getStoryChars(StoryRef story, std::int32_t start, std::int32_t count);
std::u16string storyText(StoryRef story);

// Selection: start = end is a caret.
HostErr setStorySelection(StoryRef story, std::int32_t start, std::int32_t end);
bool storySelection(StoryRef story, std::int32_t& start, std::int32_t& end);
// The text box's story and its selection; false when the box holds no text.
bool selectionOfTextBox(boxid box, StoryRef& story, std::int32_t& start, std::int32_t& end);

// Text-adding requests answer kErrLimit when the layout's text would pass
// kMaxStoryChars (ProjectFile.h), so every layout can be saved and loaded.
// The UTF-16 units the layout's stories hold now (detached stories too); 0
// for no layout.
std::int64_t textUnitsOfLayout(DocRef doc);
//
// Inserts the units at pos; they take the attributes of the character before
// pos (of the first character when pos is 0; the default record for an
// empty story). The selection moves with the text after pos.
HostErr insertStoryChars(StoryRef story, std::int32_t pos, const std::u16string& units);
// Inserts text with the attributes given.
HostErr insertStoryCharsWithAttrs(StoryRef story, std::int32_t pos, const std::u16string& units,
                                  const CharAttrs& attrs);
// Deletes start up to, not including, end. Boxes anchored in the range go.
HostErr deleteStoryRange(StoryRef story, std::int32_t start, std::int32_t end);
// Deletes the first length characters; -1 the whole story.
HostErr clearStory(StoryRef story, std::int32_t length);
// Inserts the characters start..end of source, with their attributes and
// copies of the boxes anchored in them (with their slug data), into
// destination at position. Source and destination may be the same story.
// Both stories must belong to documents; across documents the attribute
// records are carried over by value.
HostErr copyStoryRange(StoryRef source, std::int32_t start, std::int32_t end, StoryRef destination,
                       std::int32_t position);
// Gives the range these attributes (the record's styleSheetId marks it as
// formatted with that sheet).
HostErr applyCharAttrs(StoryRef story, std::int32_t start, std::int32_t end,
                       const CharAttrs& attrs);
// Tells the host that a range changed: kind 1 inserted, kind 2 attributes
// applied. Bumps the story's change counter.
void noteStoryChange(StoryRef story, std::int32_t pos, std::int32_t count, std::int32_t kind);
// The text requests' closing call (the text model makes it with true when it
// is done with a story); the host only counts it.
void finishTextEdit(bool redraw);

// Formatting runs in text order, covering the whole story; empty for an
// empty story.
std::vector<AttrRun> storyAttrRuns(StoryRef story);
// The attributes of the character at pos (the default record when out of range).
CharAttrs charAttrsAt(StoryRef story, std::int32_t pos);
// The record with that id in the story collection; none for an unknown id.
std::optional<CharAttrs> charAttrsById(StoryCollectionRef collection, std::int32_t id);

// Sets one attribute of the current box's text selection: kind 1 font id,
// 2 type style, 3 size (16.16 points), 4 colour id, 5 shade (16.16).
// kErrParam without a current text box or for an unknown kind.
HostErr setSelectionCharAttr(std::int32_t kind, std::int32_t value);

// ---------------------------------------------------------------------------
// Paragraph attributes
//
// A paragraph runs from the character after a return (u'\r') or the story's
// start up to and including its return (or the story's end); all its
// characters share one ParaAttrs record. Text edits keep the records:
// inserted text takes the record of the paragraph it lands in (of the
// character at the position; at the very end, of the character before), so
// inserting a return splits a paragraph into two with the same record;
// deleting a return joins two paragraphs, which take the first one's record.
// Copied text (copyStoryRange, duplicated boxes, page copies, linked chains)
// carries its records: a paragraph of the result that holds text of the
// destination keeps the destination paragraph's record, a paragraph made of
// copied text only keeps the copied one. Across documents records are
// carried by value, their paragraph style sheet mapped to the destination's
// sheet of the same name (none when it has no such sheet). An empty story,
// and the empty paragraph after a story's last return, hold no record: they
// have the default one.

// The record of the paragraph holding pos (pos at the story's end: of the
// character before); the default record for none, an empty story or pos < 0.
ParaAttrs paraAttrsAt(StoryRef story, std::int32_t pos);
// Gives every paragraph that start..end touches (a caret: its paragraph)
// these attributes. attrs.styleSheetId marks the paragraphs as formatted
// with that paragraph style sheet (-1 none). Applying a paragraph style
// sheet is this call with the sheet's attrs; when the sheet names a
// character style sheet (charStyleId), the caller applies that one to the
// paragraphs' text with applyCharAttrs. kErrParam for none, for a sheet id
// the document does not have, or for attributes a project file could not
// hold: tab positions not ascending or outside 0..kMaxPagePoints, more than
// kMaxTabStops stops, a tab's character or fill a control character or
// surrogate, leading outside 0..4000 points, indents or spacing outside
// +-kMaxPagePoints. An empty story stays as it is (kNoErr).
HostErr applyParaAttrs(StoryRef story, std::int32_t start, std::int32_t end,
                       const ParaAttrs& attrs);
// One paragraph of a story: count characters from start, its return included.
struct ParaRun {
  std::int32_t start = 0;
  std::int32_t count = 0;
  ParaAttrs attrs;
};
// The story's paragraphs in text order, covering the whole story; empty for
// an empty story. The empty paragraph after a last return is not listed.
std::vector<ParaRun> storyParagraphs(StoryRef story);

// Layout bookkeeping: grows with every change of the story's text or
// attributes and with noteStoryChange. The layout caches against it.
std::uint64_t storyChangeCount(StoryRef story);

// ---------------------------------------------------------------------------
// Character style sheets (per document)

struct CharStyleSheet {
  std::u16string name;
  CharAttrs attrs;  // attrs.styleSheetId is the sheet's own id
};

StyleSheetsRef styleSheetsForDoc(DocRef doc);  // none for none
std::int32_t charStyleCount(StyleSheetsRef sheets);
std::int32_t charStyleIdAt(StyleSheetsRef sheets, std::int32_t index);  // -1 out of range
std::optional<CharStyleSheet> charStyleSheet(StyleSheetsRef sheets, std::int32_t id);
std::int32_t charStyleIdForName(StyleSheetsRef sheets, const std::u16string& name);  // -1 none
// Adds a sheet (a duplicate name is allowed: the host keeps both); answers its id, -1 on failure.
std::int32_t addCharStyleSheet(StyleSheetsRef sheets, const std::u16string& name,
                               const CharAttrs& attrs);
// Paragraph style sheets that named the removed sheet name none afterwards.
HostErr removeCharStyleSheet(StyleSheetsRef sheets, std::int32_t id);

// ---------------------------------------------------------------------------
// Paragraph style sheets (per document, beside the character style sheets)

struct ParaStyleSheet {
  std::u16string name;
  ParaAttrs attrs;                // attrs.styleSheetId is the sheet's own id
  std::int32_t charStyleId = -1;  // character style sheet its text takes; -1 none
};

std::int32_t paraStyleCount(StyleSheetsRef sheets);
std::int32_t paraStyleIdAt(StyleSheetsRef sheets, std::int32_t index);  // -1 out of range
std::optional<ParaStyleSheet> paraStyleSheet(StyleSheetsRef sheets, std::int32_t id);
std::int32_t paraStyleIdForName(StyleSheetsRef sheets, const std::u16string& name);  // -1 none
// Adds a sheet (a duplicate name is allowed: the host keeps both); answers
// its id, -1 for an empty name, attributes applyParaAttrs refuses, or a
// charStyleId that is neither -1 nor a character style sheet of the document.
std::int32_t addParaStyleSheet(StyleSheetsRef sheets, const std::u16string& name,
                               const ParaAttrs& attrs, std::int32_t charStyleId);
// Removes a sheet; paragraphs formatted with it keep their attributes and
// are no longer marked with the sheet. kErrParam for an unknown id.
HostErr removeParaStyleSheet(StyleSheetsRef sheets, std::int32_t id);

// ---------------------------------------------------------------------------
// Fonts (host-wide). Id 0 is the default font.

std::int16_t fontIdForName(const std::u16string& family);  // added when new; -1 for an empty name
std::int16_t fontIdForName(QXStringRef family);
std::u16string fontNameForId(std::int16_t id);  // empty for an unknown id
// The family text of the family is drawn in: the family itself when it is
// installed, else the one the system's font matching puts in its place
// (empty family: the host's default font). Empty when no font loads.
std::u16string drawnFontFamily(const std::u16string& family);

// ---------------------------------------------------------------------------
// Colours (per document). New documents hold None 0, White 1, Black 2,
// Registration 3, Cyan 4, Magenta 5, Yellow 6, Red 7, Green 8, Blue 9.

// A colour's model: how the press prints it. RGB colours are drawn and
// written as they are; the others are drawn in their RGB (the screen
// colour) and the PDF post-processing writes them in their own space.
enum class ColourModel : std::uint8_t {
  kRGB,           // red, green, blue
  kCMYK,          // process colour: cyan, magenta, yellow, black percentages
  kSpot,          // a separation of its own, named after the colour, with an alternate
  kRegistration,  // prints on every separation (crop and registration marks)
};
// What a spot colour stands for on a device without its ink.
enum class SpotAlternate : std::uint8_t { kCMYK, kLab };

struct ColourInfo {
  std::int16_t id = 0;
  std::u16string name;
  double red = 0, green = 0, blue = 0;  // 0..1; the colour on screen and in RGB output
  ColourModel model = ColourModel::kRGB;
  // 0..100: the process colour (kCMYK) or a spot's CMYK alternate.
  double cyan = 0, magenta = 0, yellow = 0, black = 0;
  SpotAlternate alternate = SpotAlternate::kCMYK;  // kSpot only
  double labL = 0, labA = 0, labB = 0;  // a spot's Lab alternate: L 0..100, a, b -128..127
};

ColourListRef colourListForDoc(DocRef doc);  // none for none
ColourListRef colourListOfFrontDoc();
// The colour's id, or -4 when no colour has that name (or there is no list).
std::int16_t colourIdForName(ColourListRef colours, const std::u16string& name);
std::int16_t colourIdForName(ColourListRef colours, QXStringRef name);
std::optional<ColourInfo> colourInfo(ColourListRef colours, std::int16_t id);
std::vector<ColourInfo> colours(ColourListRef colours);
// Adds an RGB colour, or changes the one of that name (to RGB); answers its
// id, -1 on failure.
std::int16_t addColour(ColourListRef colours, const std::u16string& name, double red, double green,
                       double blue);
// Adds the colour (its id ignored), or changes the one of its name; values
// are clamped to their ranges. Answers its id, -1 on failure (no list, no name).
std::int16_t defineColour(ColourListRef colours, const ColourInfo& colour);

// The RGB of a CMYK colour (percentages) on screen: each ink subtracts
// from white, the black ink from all three.
void rgbForCMYK(double cyan, double magenta, double yellow, double black, double rgb[3]);
// The sRGB of a CIE Lab colour (D50 white point, clipped to 0..1).
void rgbForLab(double L, double a, double b, double rgb[3]);

// The RGB the host draws each colour of the list in at full shade, in list
// order. A colour drawn at shade s is 1 - s * (1 - rgb) per channel. RGB
// colours are drawn as defined. Every other colour gets an RGB that no other
// colour of the list reaches at any shade: where one would (the same RGB, or
// one a tint of another reaches, such as a 50 % grey and Black at 50 %), its
// blue, then green, then red channel is moved by a few thousandths, so that
// the PDF post-processing can tell exactly which colour and shade the host
// drew.
std::vector<std::array<double, 3>> drawnColourRGB(const std::vector<ColourInfo>& colours);
// The RGB a colour is drawn in at full shade (as drawnColourRGB finds it);
// false for an unknown colour or list.
bool colourDrawnRGB(ColourListRef colours, std::int16_t id, double rgb[3]);

}  // namespace xt
