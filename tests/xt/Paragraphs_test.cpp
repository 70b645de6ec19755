// Paragraph attributes of the host: how text edits keep them, paragraph style
// sheets, text box insets and vertical alignment, and their project files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "xt/XT.h"

using namespace xt;
namespace fs = std::filesystem;

namespace {

// Leaves the other fields at their defaults. Tests compare whole records, so a result also fails
// when an edit changes some field besides the alignment.
ParaAttrs aligned(ParaAlign a) {
  ParaAttrs p;
  p.align = a;
  return p;
}

ParaAttrs spacedAfter(double points) {
  ParaAttrs p;
  p.spaceAfter = toFixed(points);
  return p;
}

// Each paragraph's text and attributes, in order.
using Paragraphs = std::vector<std::pair<std::u16string, ParaAttrs>>;

// Cuts the story's text by the start and count of its paragraph runs. A paragraph's closing return
// is counted in its run, so "One\rTwo" gives "One\r" and "Two". An empty story gives an empty
// list.
Paragraphs paragraphsOf(StoryRef s) {
  Paragraphs out;
  const std::u16string text = storyText(s);
  for (const ParaRun& r : storyParagraphs(s))
    out.emplace_back(text.substr(std::size_t(r.start), std::size_t(r.count)), r.attrs);
  return out;
}

// Opens in binary mode so that two saved files can be compared byte for byte. A file that can't be
// opened yields an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a host with one fresh project and an empty work directory named after the test.
class Paragraph : public ::testing::Test {
 protected:
  // The host is reset before the project is made, so nothing open from an earlier test can be
  // current when doc is read.
  void SetUp() override {
    resetHost();
    newProject();
    doc = xtGetCurDocRef();
    dir = fs::path(BREVORA_BINARY_DIR) / "tests" / "xt" / "work" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files left by an earlier run would otherwise survive and could be read in place of the ones
    // this run writes.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { resetHost(); }

  // Makes a text box on page 1 of the given layout and fills its story from offset 0. The spec is
  // needed only until the box exists. An empty text leaves the story with no paragraph at all.
  boxid textBox(DocRef in, const std::u16string& text) {
    BoxSpecRef spec = newBoxSpec(in, kContentText, 5);
    setBoxSpecBounds(spec, {36 * kFixedOne, 36 * kFixedOne, 300 * kFixedOne, 300 * kFixedOne});
    boxid b = createBox(spec, 1);
    disposeBoxSpec(spec);
    insertStoryChars(storyOfBox(b), 0, text);
    return b;
  }
  // "One\rTwo\rThree" with the paragraphs left, centred and right.
  StoryRef threeParagraphs() {
    // Offsets: "One\r" is 0 to 3, "Two\r" is 4 to 7, "Three" is 8 to 12 and the end is 13. The
    // tests' edit positions count on this layout.
    StoryRef s = storyOfBox(textBox(doc, u"One\rTwo\rThree"));
    // An empty range acts as a caret: 4 to 4 changes the whole paragraph "Two\r". EXPECT is used
    // because ASSERT macros return without a value and so don't compile in a function that returns
    // one.
    EXPECT_EQ(applyParaAttrs(s, 4, 4, aligned(ParaAlign::kCentre)), kNoErr);
    EXPECT_EQ(applyParaAttrs(s, 8, 13, aligned(ParaAlign::kRight)), kNoErr);
    return s;
  }

  // Refers to the current project only. A test that resets the host must read it again before it
  // makes boxes.
  DocRef doc = kNoDoc;
  fs::path dir;
};

// Equal to the default record as well, so expected lists use it for paragraphs that no call has
// touched.
const ParaAttrs kLeft = aligned(ParaAlign::kLeft);
const ParaAttrs kCentre = aligned(ParaAlign::kCentre);
const ParaAttrs kRight = aligned(ParaAlign::kRight);

// Runs each edit on a fresh copy of the three paragraphs and compares the complete result. In the
// range deletions the end is exclusive: deleting 2 to 10 removes "e\rTwo\rTh" and leaves "Onree"
// with the first record, while deleting 4 to 10 removes "Two\rTh" from a paragraph's start, so
// "ree" keeps its own right alignment.
TEST_F(Paragraph, TextEditsKeepOneRecordPerParagraph) {
  struct Case {
    const char* name;
    std::function<void(StoryRef)> edit;
    Paragraphs expected;
  } cases[] = {
      {"typed text takes its paragraph's record",
       [](StoryRef s) { insertStoryChars(s, 5, u"wo-t"); },
       {{u"One\r", kLeft}, {u"Two-two\r", kCentre}, {u"Three", kRight}}},
      {"text typed at a paragraph's start goes into that paragraph",
       [](StoryRef s) { insertStoryChars(s, 8, u">"); },
       {{u"One\r", kLeft}, {u"Two\r", kCentre}, {u">Three", kRight}}},
      {"a return splits a paragraph into two with the same record",
       [](StoryRef s) { insertStoryChars(s, 5, u"\r"); },
       {{u"One\r", kLeft}, {u"T\r", kCentre}, {u"wo\r", kCentre}, {u"Three", kRight}}},
      {"text at the very end takes the last paragraph's record",
       [](StoryRef s) { insertStoryCharsWithAttrs(s, 13, u"\rFour", CharAttrs{}); },
       {{u"One\r", kLeft}, {u"Two\r", kCentre}, {u"Three\r", kRight}, {u"Four", kRight}}},
      {"deleting a return joins two paragraphs with the first one's record",
       [](StoryRef s) { deleteStoryRange(s, 7, 8); },
       {{u"One\r", kLeft}, {u"TwoThree", kCentre}}},
      {"a deletion across paragraphs keeps the first one's record",
       [](StoryRef s) { deleteStoryRange(s, 2, 10); },
       {{u"Onree", kLeft}}},
      {"deleting a whole paragraph leaves the others as they were",
       [](StoryRef s) { deleteStoryRange(s, 4, 8); },
       {{u"One\r", kLeft}, {u"Three", kRight}}},
      {"a deletion from a paragraph's start keeps the rest's own record",
       [](StoryRef s) { deleteStoryRange(s, 4, 10); },
       {{u"One\r", kLeft}, {u"ree", kRight}}},
      {"deleting the last paragraph's text leaves a return at the end",
       [](StoryRef s) { deleteStoryRange(s, 8, 13); },
       {{u"One\r", kLeft}, {u"Two\r", kCentre}}},
      {"an anchored box's character is text of its paragraph",
       [](StoryRef s) { anchorNewBox(s, 6, kContentNone, kFixedOne, kFixedOne); },
       {{u"One\r", kLeft}, {u"Tw\uFFFCo\r", kCentre}, {u"Three", kRight}}},
      {"clearing the story leaves no paragraph", [](StoryRef s) { clearStory(s, -1); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the project from SetUp or from the case before, so that one edit can't affect the
    // next. Stories and layouts held from before must not be used after this.
    resetHost();
    newProject();
    doc = xtGetCurDocRef();
    StoryRef s = threeParagraphs();
    // Read after the paragraphs are set up, so that only the edit itself can raise the count.
    const std::uint64_t before = storyChangeCount(s);
    c.edit(s);
    EXPECT_EQ(paragraphsOf(s), c.expected);
    EXPECT_GT(storyChangeCount(s), before);
  }
}

TEST_F(Paragraph, ApplyTouchesEveryParagraphOfTheRangeAndRefusesWhatNoFileHolds) {
  // Offsets: A is 0, B is 2, C is 4, with a return after each, and the length is 6. The last
  // return doesn't open a fourth, empty paragraph, so the lists below have three entries.
  StoryRef s = storyOfBox(textBox(doc, u"A\rB\rC\r"));
  const std::uint64_t before = storyChangeCount(s);
  // 1..3 touches the first paragraph's return and B; 4 starts C, untouched.
  ASSERT_EQ(applyParaAttrs(s, 1, 4, kRight), kNoErr);
  EXPECT_GT(storyChangeCount(s), before);
  EXPECT_EQ(paragraphsOf(s), (Paragraphs{{u"A\r", kRight}, {u"B\r", kRight}, {u"C\r", kLeft}}));
  // A caret at the very end (after the last return) names the paragraph before.
  ASSERT_EQ(applyParaAttrs(s, 6, 6, kCentre), kNoErr);
  // Offset 6 lies past the last character, yet reads the record of "C\r", the same one that offset
  // 4 reads.
  EXPECT_EQ(paraAttrsAt(s, 6), kCentre);
  EXPECT_EQ(paraAttrsAt(s, 4), kCentre);
  EXPECT_EQ(paraAttrsAt(s, 0), kRight);
  // A negative position and a null story both read as the default record instead of failing.
  EXPECT_EQ(paraAttrsAt(s, -1), ParaAttrs{});
  EXPECT_EQ(paraAttrsAt(nullptr, 0), ParaAttrs{});

  auto tabs = [](std::vector<TabStop> t) {
    ParaAttrs p;
    p.tabs = std::move(t);
    return p;
  };
  ParaAttrs tooMany;
  // The loop runs to kMaxTabStops inclusive, which makes one tab too many. The positions 1, 2, 3
  // and so on ascend, so the number of tabs is the only thing wrong.
  for (std::size_t i = 0; i <= kMaxTabStops; ++i) tooMany.tabs.push_back({toFixed(double(i + 1))});
  ParaAttrs leading;
  leading.leading = toFixed(4001);
  ParaAttrs indent;
  // One point beyond the limit on the negative side.
  indent.leftIndent = toFixed(-kMaxPagePoints - 1);
  ParaAttrs sheet;
  // The project is new and has no paragraph sheets, so id 7 names nothing.
  sheet.styleSheetId = 7;
  // The tab lists in turn: descending positions, two equal positions, a negative position, a line
  // feed as alignment character, and half a surrogate pair as fill. The other records each break
  // one limit.
  const ParaAttrs refused[] = {
      tabs({{toFixed(20)}, {toFixed(10)}}),
      tabs({{toFixed(20)}, {toFixed(20)}}),
      tabs({{toFixed(-1)}}),
      tabs({{toFixed(10), TabKind::kDecimal, u'\n'}}),
      tabs({{toFixed(10), TabKind::kLeft, u'.', char16_t(0xD800)}}),
      tooMany,
      leading,
      indent,
      sheet,
  };
  // The range 0 to 1 is valid and worked above, so the error can only come from the record. The
  // check after the loop shows that a refused call leaves the paragraph as it was.
  for (const ParaAttrs& a : refused) EXPECT_EQ(applyParaAttrs(s, 0, 1, a), kErrParam);
  EXPECT_EQ(paraAttrsAt(s, 0), kRight);
  EXPECT_EQ(applyParaAttrs(nullptr, 0, 1, kRight), kErrParam);
  // An empty story has no paragraph to hold a record.
  StoryRef empty = storyOfBox(textBox(doc, u""));
  // Reports success although nothing is stored, so callers need no special case for an empty
  // story.
  EXPECT_EQ(applyParaAttrs(empty, 0, 0, kRight), kNoErr);
  EXPECT_TRUE(storyParagraphs(empty).empty());
}

// Copies ranges of one source into new boxes, both in the source's layout and in another
// project's, and expects the same result in both.
TEST_F(Paragraph, CopiesCarryRecordsWithinAndAcrossDocuments) {
  StoryRef src = threeParagraphs();
  struct Case {
    const char* name;
    const char* destination;
    // The position is an offset in the destination; start and end are offsets in the source, the
    // end exclusive. In the case across a paragraph's middle, 2 to 10 is "e\rTwo\rTh", put between
    // x and y: "xe\r" and "Thy" hold destination text and stay left, and "Two\r" between them
    // arrives centred.
    std::int32_t position, start, end;
    Paragraphs expected;
  } cases[] = {
      // Text without a return joins the destination paragraph and takes its record.
      {"a piece into a paragraph", "abc", 1, 4, 6, {{u"aTwbc", kLeft}}},
      {"whole paragraphs into an empty story",
       "",
       0,
       0,
       13,
       {{u"One\r", kLeft}, {u"Two\r", kCentre}, {u"Three", kRight}}},
      {"whole paragraphs before a paragraph", "xy", 0, 4, 8, {{u"Two\r", kCentre}, {u"xy", kLeft}}},
      // The paragraphs holding destination text keep its record; the middle one is copied whole.
      {"across a paragraph's middle",
       "xy",
       1,
       2,
       10,
       {{u"xe\r", kLeft}, {u"Two\r", kCentre}, {u"Thy", kLeft}}},
      {"after the destination's last return",
       "xy\r",
       3,
       4,
       13,
       {{u"xy\r", kLeft}, {u"Two\r", kCentre}, {u"Three", kRight}}},
  };
  // Making the second project changes the current layout but leaves the first open, so doc and src
  // stay usable. A negative result would mean that no project was made.
  DocRef other = newProject() >= 0 ? xtGetCurDocRef() : kNoDoc;
  for (const Case& c : cases) {
    for (DocRef into : {doc, other}) {
      SCOPED_TRACE(std::string(c.name) + (into == doc ? " (same layout)" : " (other layout)"));
      std::u16string text;
      // Widens one char at a time, which is right for ASCII only; the destinations in the table
      // must stay within it.
      for (const char* p = c.destination; *p; ++p) text += char16_t(*p);
      // A new box for each case and layout, so no copy lands in text left by another. The source
      // is only read in this loop and still has its three paragraphs afterwards.
      StoryRef dst = storyOfBox(textBox(into, text));
      ASSERT_EQ(copyStoryRange(src, c.start, c.end, dst, c.position), kNoErr);
      EXPECT_EQ(paragraphsOf(dst), c.expected);
    }
  }
  // A story copied into itself reads the range before it changes.
  ASSERT_EQ(copyStoryRange(src, 0, 8, src, 8), kNoErr);
  EXPECT_EQ(paragraphsOf(src), (Paragraphs{{u"One\r", kLeft},
                                           {u"Two\r", kCentre},
                                           {u"One\r", kLeft},
                                           {u"Two\r", kCentre},
                                           {u"Three", kRight}}));
}

// Follows a paragraph's sheet mark through applying, copying to another layout and removal of the
// sheet. The mark is only an id; the attributes themselves are stored in the paragraph.
TEST_F(Paragraph, SheetMarksFollowCopiesByNameAndRemoval) {
  StyleSheetsRef sheets = styleSheetsForDoc(doc);
  CharAttrs big;
  big.size = 20 * kFixedOne;
  const std::int32_t bigId = addCharStyleSheet(sheets, u"Big", big);
  ParaAttrs body = aligned(ParaAlign::kJustified);
  body.spaceAfter = 6 * kFixedOne;
  body.tabs = {{120 * kFixedOne, TabKind::kRight, u'.', u'.'}};
  // A sheet needs a name, and a linked character sheet must exist. Either failure returns -1 and
  // adds no sheet, as the count of 2 below confirms.
  EXPECT_EQ(addParaStyleSheet(sheets, u"", body, -1), -1);
  EXPECT_EQ(addParaStyleSheet(sheets, u"Body", body, 99), -1);
  const std::int32_t bodyId = addParaStyleSheet(sheets, u"Body", body, bigId);
  const std::int32_t headId = addParaStyleSheet(sheets, u"Head", kCentre, -1);
  ASSERT_GT(bodyId, 0);
  ASSERT_GT(headId, bodyId);
  EXPECT_EQ(paraStyleCount(sheets), 2);
  // Indexes follow the order of adding and start at 0, so 1 is the second sheet and 2 is past the
  // end.
  EXPECT_EQ(paraStyleIdAt(sheets, 1), headId);
  EXPECT_EQ(paraStyleIdAt(sheets, 2), -1);
  EXPECT_EQ(paraStyleIdForName(sheets, u"Head"), headId);
  std::optional<ParaStyleSheet> sheet = paraStyleSheet(sheets, bodyId);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->name, u"Body");
  EXPECT_EQ(sheet->charStyleId, bigId);
  // The record passed in had no mark; the stored one carries the sheet's own id. Applying these
  // attributes therefore also marks the paragraph.
  EXPECT_EQ(sheet->attrs.styleSheetId, bodyId);
  EXPECT_EQ(sheet->attrs.tabs, body.tabs);

  StoryRef s = storyOfBox(textBox(doc, u"Body\rHead"));
  ASSERT_EQ(applyParaAttrs(s, 0, 0, sheet->attrs), kNoErr);
  ASSERT_EQ(applyParaAttrs(s, 5, 5, paraStyleSheet(sheets, headId)->attrs), kNoErr);

  // Another layout has a "Head" sheet under another id and no "Body".
  newProject();
  DocRef other = xtGetCurDocRef();
  addParaStyleSheet(styleSheetsForDoc(other), u"Other", kLeft, -1);
  const std::int32_t otherHead = addParaStyleSheet(styleSheetsForDoc(other), u"Head", kRight, -1);
  StoryRef dst = storyOfBox(textBox(other, u""));
  ASSERT_EQ(copyStoryRange(s, 0, 9, dst, 0), kNoErr);
  // No sheet called "Body" exists in the target, so the mark is dropped rather than left pointing
  // at an id that means something else there.
  EXPECT_EQ(paraAttrsAt(dst, 0).styleSheetId, -1);
  EXPECT_EQ(paraAttrsAt(dst, 0).tabs, body.tabs);  // the looks come by value
  EXPECT_EQ(paraAttrsAt(dst, 5).styleSheetId, otherHead);
  // The target's "Head" is right-aligned, but only the mark is matched by name: the paragraph
  // keeps the centring it was copied with.
  EXPECT_EQ(paraAttrsAt(dst, 5).align, ParaAlign::kCentre);

  // Removing a sheet unmarks its paragraphs; removing a character sheet
  // unlinks the paragraph sheets that named it.
  ASSERT_EQ(removeParaStyleSheet(sheets, bodyId), kNoErr);
  EXPECT_EQ(removeParaStyleSheet(sheets, bodyId), kErrParam);
  // The variable body was never given an id, so it is the expected record as it stands: the same
  // looks with no mark.
  ParaAttrs unmarked = body;
  EXPECT_EQ(paraAttrsAt(s, 0), unmarked);
  EXPECT_EQ(paraAttrsAt(s, 5).styleSheetId, headId);
  // "Body", which linked to the character sheet, is gone by now, so a new sheet is needed to show
  // the link being cleared.
  const std::int32_t linked = addParaStyleSheet(sheets, u"Linked", kLeft, bigId);
  ASSERT_EQ(removeCharStyleSheet(sheets, bigId), kNoErr);
  EXPECT_EQ(paraStyleSheet(sheets, linked)->charStyleId, -1);
}

TEST_F(Paragraph, UndoDuplicatesPageCopiesAndChainsCarryRecords) {
  boxid box = textBox(doc, u"One\rTwo");
  StoryRef s = storyOfBox(box);
  ASSERT_EQ(applyParaAttrs(s, 4, 4, kCentre), kNoErr);
  const Paragraphs original = paragraphsOf(s);

  // Groups both edits into one undo step. A single undoLast must bring back the deleted return as
  // well as both paragraphs' records.
  beginCommandSequence();
  applyParaAttrs(s, 0, 7, kRight);
  deleteStoryRange(s, 3, 4);
  endCommandSequence();
  EXPECT_EQ(paragraphsOf(s), (Paragraphs{{u"OneTwo", kRight}}));
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(paragraphsOf(s), original);
  ASSERT_TRUE(redoLast(doc));
  // Undoes again after the redo, because the checks below need the box in its original state.
  ASSERT_TRUE(undoLast(doc));

  ASSERT_EQ(duplicateBox(box, doc, 1, 0, 0), kNoErr);
  // The duplicate becomes the current box, which is how the test gets hold of it.
  EXPECT_EQ(paragraphsOf(storyOfBox(xtGetCurBox())), original);
  newProject();
  DocRef other = xtGetCurDocRef();
  ASSERT_EQ(duplicateBox(box, other, 1, 0, 0), kNoErr);
  EXPECT_EQ(paragraphsOf(storyOfBox(xtGetCurBox())), original);

  ASSERT_EQ(appendPageCopies(doc, {1}, 1), kNoErr);
  // Page 1 holds the box and the duplicate made above, with equal paragraphs, so one expected list
  // serves for the copies on the new spread.
  for (boxid b : boxesOfSpread(doc, 2)) EXPECT_EQ(paragraphsOf(storyOfBox(b)), original);

  // Linking joins the first story's last paragraph with the second's first:
  // the joined paragraph keeps the first one's record.
  boxid next = textBox(doc, u"Three\rFour");
  applyParaAttrs(storyOfBox(next), 0, 0, kRight);
  applyParaAttrs(storyOfBox(next), 6, 6, kLeft);
  // The stories "One\rTwo" and "Three\rFour" become one with no return added at the seam, which
  // gives "TwoThree\r". The right alignment set on "Three" is lost; "Four" keeps its own record.
  ASSERT_EQ(changeTextChain(box, next, kChainLink), kNoErr);
  EXPECT_EQ(paragraphsOf(s),
            (Paragraphs{{u"One\r", kLeft}, {u"TwoThree\r", kCentre}, {u"Four", kLeft}}));
}

TEST_F(Paragraph, TextBoxInsetAndVerticalAlignment) {
  boxid text = textBox(doc, u"x");
  BoxSpecRef spec = newBoxSpec(doc, kContentPicture, 5);
  setBoxSpecBounds(spec, {0, 0, 10 * kFixedOne, 10 * kFixedOne});
  boxid pic = createBox(spec, 1);
  disposeBoxSpec(spec);

  EXPECT_EQ(textBoxInset(text), kFixedOne);
  EXPECT_EQ(textBoxVerticalAlign(text), VerticalAlign::kTop);
  // Inset and vertical alignment don't alter the text, but they must still raise the story's
  // change count.
  const std::uint64_t before = storyChangeCount(storyOfBox(text));
  ASSERT_EQ(setTextBoxInset(text, 0), kNoErr);
  ASSERT_EQ(setTextBoxVerticalAlign(text, VerticalAlign::kJustified), kNoErr);
  EXPECT_GT(storyChangeCount(storyOfBox(text)), before);  // laid out anew
  EXPECT_EQ(textBoxInset(text), 0);
  EXPECT_EQ(textBoxVerticalAlign(text), VerticalAlign::kJustified);
  EXPECT_EQ(setTextBoxInset(text, -1), kErrParam);
  EXPECT_EQ(setTextBoxInset(text, toFixed(kMaxPagePoints + 1)), kErrParam);
  // 9 is outside the enumeration, so the setter has to check the value and not rely on its type.
  EXPECT_EQ(setTextBoxVerticalAlign(text, VerticalAlign(9)), kErrParam);
  EXPECT_EQ(setTextBoxInset(pic, 0), kErrParam);
  EXPECT_EQ(setTextBoxVerticalAlign(pic, VerticalAlign::kBottom), kErrParam);
  // Reading is lenient where setting is not: a picture box and a null box give the default inset
  // of one point.
  EXPECT_EQ(textBoxInset(pic), kFixedOne);
  EXPECT_EQ(textBoxInset(nullptr), kFixedOne);

  ASSERT_EQ(duplicateBox(text, doc, 1, 0, 0), kNoErr);
  EXPECT_EQ(textBoxInset(xtGetCurBox()), 0);
  EXPECT_EQ(textBoxVerticalAlign(xtGetCurBox()), VerticalAlign::kJustified);
}

// ---------------------------------------------------------------------------
// Project files

TEST_F(Paragraph, ProjectRoundTripKeepsParagraphsSheetsAndBoxes) {
  StyleSheetsRef sheets = styleSheetsForDoc(doc);
  const std::int32_t normal = addCharStyleSheet(sheets, u"Normal", CharAttrs{});
  ParaAttrs price;
  // Values such as 14.4 and 70.87 have no exact form in 16.16 fixed point. The file must still
  // show the short decimal and read back to the same fixed value.
  price.leading = toFixed(14.4);
  price.leftIndent = toFixed(70.87);
  price.firstIndent = toFixed(-12.5);
  price.rightIndent = kFixedOne;
  price.spaceBefore = 3 * kFixedOne;
  price.tabs = {{toFixed(100), TabKind::kLeft, u'.', u'.'},
                {toFixed(200), TabKind::kDecimal, u',', 0},
                {toFixed(300), TabKind::kCentre, u'.', u'\u2013'}};
  const std::int32_t priceId = addParaStyleSheet(sheets, u"Price", price, normal);
  // The id is known only once the sheet is added. Setting it here marks the paragraphs that get
  // this record, and lets the loaded sheet be compared with it directly.
  price.styleSheetId = priceId;

  boxid box = textBox(doc, u"Title\rWine\t9,50\rBread\t2,10\r\rEnd\r");
  StoryRef s = storyOfBox(box);
  CharAttrs big;
  big.size = 18 * kFixedOne;
  applyCharAttrs(s, 0, 5, big);  // the title's return keeps the default size
  applyParaAttrs(s, 0, 0, aligned(ParaAlign::kForced));
  // The range ends inside "Bread", which is enough to give both price lines the record.
  applyParaAttrs(s, 6, 20, price);
  applyParaAttrs(s, 27, 27, spacedAfter(6));  // the empty paragraph
  // Comes after the calls that use offsets, since it inserts a character in front of "End". The
  // paragraph count stays at five.
  anchorNewBox(s, 28, kContentNone, kFixedOne, kFixedOne);
  setTextBoxInset(box, toFixed(4.25));
  setTextBoxVerticalAlign(box, VerticalAlign::kBottom);
  // A story whose paragraphs went back to the default is written as before.
  StoryRef plain = storyOfBox(textBox(doc, u"plain\rtext"));
  applyParaAttrs(plain, 0, 10, kRight);
  applyParaAttrs(plain, 0, 10, ParaAttrs{});

  const std::u16string text = storyText(s);
  const Paragraphs paragraphs = paragraphsOf(s);
  ASSERT_EQ(paragraphs.size(), 5u);
  // Text, paragraphs and character attributes are copied out now, because the reset below ends the
  // project they are read from.
  std::vector<CharAttrs> chars;
  for (std::int32_t i = 0; i < std::int32_t(text.size()); ++i) chars.push_back(charAttrsAt(s, i));
  const fs::path path = dir / "Para.qxp";
  ASSERT_EQ(saveProjectAs(currentProject(), path.string()), kNoErr) << lastProjectError();
  const std::string saved = readAll(path);
  // Paragraphs with default records need no paragraph elements: a bare run is written, with the
  // return as a newline.
  EXPECT_NE(saved.find("<run>plain\ntext</run>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("leftIndent=\"70.87\""), std::string::npos) << saved;

  resetHost();
  ASSERT_EQ(openProjectFile(path.string()), kNoErr) << lastProjectError();
  doc = xtGetCurDocRef();
  boxid loaded = boxesOfSpread(doc, 1)[0];
  StoryRef l = storyOfBox(loaded);
  EXPECT_EQ(storyText(l), text);
  EXPECT_EQ(paragraphsOf(l), paragraphs);
  for (std::int32_t i = 0; i < std::int32_t(chars.size()); ++i)
    EXPECT_EQ(charAttrsAt(l, i), chars[std::size_t(i)]) << i;
  EXPECT_EQ(charAttrsAt(l, 5), CharAttrs{});
  EXPECT_EQ(charAttrsAt(l, 4).size, 18 * kFixedOne);
  EXPECT_EQ(anchoredBoxes(loaded).size(), 1u);
  EXPECT_EQ(textBoxInset(loaded), toFixed(4.25));
  EXPECT_EQ(textBoxVerticalAlign(loaded), VerticalAlign::kBottom);
  std::optional<ParaStyleSheet> sheet = paraStyleSheet(styleSheetsForDoc(doc), priceId);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->name, u"Price");
  EXPECT_EQ(sheet->attrs, price);
  EXPECT_EQ(sheet->charStyleId, normal);

  const fs::path again = dir / "Again.qxp";
  ASSERT_EQ(saveProjectAs(currentProject(), again.string()), kNoErr);
  // Equal bytes show that a load and save loses nothing and doesn't round the lengths a second
  // time.
  EXPECT_EQ(readAll(again), saved);
  // New sheets do not reuse a loaded id.
  EXPECT_GT(addParaStyleSheet(styleSheetsForDoc(doc), u"New", kLeft, -1), priceId);
}

const char* kHead =
    "<?xml version=\"1.0\"?>\n<project version=\"1\">\n<layout pageWidth=\"595\" "
    "pageHeight=\"842\">\n";

std::string layoutWith(const std::string& body) {
  return std::string(kHead) + body + "</layout>\n</project>\n";
}

// Puts one story and one text box after it on the next line. The extra attributes go straight
// behind the last one, so boxAttrs must begin with white space.
std::string storyBox(const std::string& story, const std::string& boxAttrs = "") {
  return "<story id=\"1\">" + story +
         "</story>\n<spread><box id=\"1\" kind=\"text\" story=\"1\" top=\"0\" left=\"0\" "
         "bottom=\"100\" right=\"100\"" +
         boxAttrs + "/></spread>";
}

TEST_F(Paragraph, HandWrittenParagraphsReadAsDocumented) {
  // Mixes units, a comment, a run without text and empty paragraphs, to fix how each of them is
  // read.
  const std::string text = layoutWith(
      "<charStyle id=\"1\" name=\"Normal\" size=\"10.5\"/>\n"
      "<paraStyle id=\"3\" name=\"Body\" align=\"justified\" spaceAfter=\"6pt\" charStyle=\"1\">\n"
      "  <tab position=\"120mm\" kind=\"right\" fill=\".\"/>\n"
      "</paraStyle>\n" +
      storyBox("\n  <para sheet=\"3\" align=\"justified\" spaceAfter=\"6pt\"><run size=\"10.5\">"
               "First.\nSecond.</run></para>\n  <!-- a comment -->\n"
               "  <para firstIndent=\"5mm\" align=\"center\" leading=\"auto\"><run>Third.</run>"
               "<run size=\"20\"/></para>\n"
               "  <para/>\n  <para leading=\"1in\"><run>Last</run></para>\n  <para/>\n",
               " valign=\"center\" inset=\"2mm\""));
  const fs::path path = dir / "Hand.qxp";
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(openProjectFile(path.string()), kNoErr) << lastProjectError();
  doc = xtGetCurDocRef();
  boxid box = boxesOfSpread(doc, 1)[0];
  StoryRef s = storyOfBox(box);
  // Returns separate the para elements, and a newline inside a run also becomes a return. The
  // empty element in the middle gives a lone return; the last one adds no text, but leaves the
  // story ending in the return after "Last".
  EXPECT_EQ(storyText(s), u"First.\rSecond.\rThird.\r\rLast\r");
  // Sheet 3 has a tab, yet this record has none: a paragraph gets what its own element states, and
  // the sheet attribute only sets the mark.
  ParaAttrs body = aligned(ParaAlign::kJustified);
  body.spaceAfter = 6 * kFixedOne;
  body.styleSheetId = 3;
  ParaAttrs third = aligned(ParaAlign::kCentre);
  // 5 mm is 14.1732 points, or 928856.69 steps of 1/65536, which rounds to 928857.
  third.firstIndent = Fixed(std::lround(5 * 72 / 25.4 * 65536));  // to the nearest step
  ParaAttrs last;
  last.leading = 72 * kFixedOne;
  EXPECT_EQ(paragraphsOf(s), (Paragraphs{{u"First.\r", body},
                                         {u"Second.\r", body},
                                         {u"Third.\r", third},
                                         {u"\r", ParaAttrs{}},
                                         {u"Last\r", last}}));
  // The return after "Third." takes the element's last run's attributes.
  EXPECT_EQ(charAttrsAt(s, 21).size, 20 * kFixedOne);
  EXPECT_EQ(charAttrsAt(s, 22).size, 20 * kFixedOne);  // the empty paragraph's, from before
  EXPECT_EQ(textBoxVerticalAlign(box), VerticalAlign::kCentre);
  std::optional<ParaStyleSheet> sheet = paraStyleSheet(styleSheetsForDoc(doc), 3);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->attrs.tabs.size(), 1u);
  EXPECT_EQ(sheet->attrs.tabs[0].kind, TabKind::kRight);
  EXPECT_EQ(sheet->attrs.tabs[0].fill, u'.');
  EXPECT_EQ(sheet->charStyleId, 1);
}

// Loads one faulty file per case and checks the reported position, the reason, and that no project
// stays open.
TEST_F(Paragraph, BadParagraphFilesAreRefusedWithLineAndReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* where;
    const char* reason;
  } cases[] = {
      {"para after bare runs", layoutWith(storyBox("<run>a</run>\n<para/>")), "5:1",
       "mixes <para> with bare"},
      {"bare run after para", layoutWith(storyBox("<para/>\n<run>a</run>")), "5:1",
       "mixes <run> with <para>"},
      {"unknown alignment", layoutWith(storyBox("\n<para align=\"middle\"/>")), "5:1",
       "unknown alignment 'middle'"},
      {"unknown attribute", layoutWith(storyBox("\n<para indent=\"3\"/>")), "5:1",
       "unknown attribute 'indent'"},
      {"leading too large", layoutWith(storyBox("\n<para leading=\"4001pt\"/>")), "5:1",
       "out of range"},
      {"leading not a length", layoutWith(storyBox("\n<para leading=\"single\"/>")), "5:1",
       "not a number"},
      {"indent beyond a page", layoutWith(storyBox("\n<para leftIndent=\"-16001\"/>")), "5:1",
       "out of range"},
      {"unknown sheet", layoutWith(storyBox("\n<para sheet=\"4\"/>")), "5:1",
       "paragraph style sheet 4"},
      {"element in para", layoutWith(storyBox("<para>\n<b/></para>")), "5:1",
       "unknown element <b>"},
      {"text in para", layoutWith(storyBox("\n<para>loose</para>")), "5:1", "unexpected text"},
      {"tab after text", layoutWith(storyBox("<para><run>a</run>\n<tab position=\"1\"/></para>")),
       "5:1", "tabs come first"},
      {"tabs not ascending",
       layoutWith(storyBox("<para><tab position=\"2cm\"/>\n<tab position=\"20mm\"/></para>")),
       "5:1", "must ascend"},
      {"negative tab", layoutWith(storyBox("<para>\n<tab position=\"-1\"/></para>")), "5:1",
       "out of range"},
      {"tab without position", layoutWith(storyBox("<para>\n<tab kind=\"left\"/></para>")), "5:1",
       "missing attribute 'position'"},
      {"unknown tab kind",
       layoutWith(storyBox("<para>\n<tab position=\"1\" kind=\"middle\"/></para>")), "5:1",
       "unknown tab kind"},
      {"two fill characters",
       layoutWith(storyBox("<para>\n<tab position=\"1\" fill=\"..\"/></para>")), "5:1",
       "exactly one character"},
      {"empty decimal character",
       layoutWith(storyBox("<para>\n<tab position=\"1\" char=\"\"/></para>")), "5:1",
       "exactly one character"},
      {"too many tabs",
       layoutWith(storyBox("<para>" +
                           [] {
                             std::string s;
                             // Starts at 1, so this writes exactly the permitted number of tabs.
                             // The tab at 1000 on the next line is the one too many, and the error
                             // must point there.
                             for (std::size_t i = 1; i <= kMaxTabStops; ++i)
                               s += "<tab position=\"" + std::to_string(i) + "\"/>";
                             return s;
                           }() +
                           "\n<tab position=\"1000\"/></para>")),
       "5:1", "tab stops"},
      {"paraStyle with unknown char sheet",
       layoutWith("\n<paraStyle id=\"1\" name=\"P\" charStyle=\"2\"/>" + storyBox("")), "5:1",
       "character style sheet 2"},
      {"paraStyle duplicate id",
       layoutWith("<paraStyle id=\"1\" name=\"P\"/>\n<paraStyle id=\"1\" name=\"Q\"/>" +
                  storyBox("")),
       "5:1", "duplicate paragraph style sheet id 1"},
      {"paraStyle without name", layoutWith("\n<paraStyle id=\"1\"/>" + storyBox("")), "5:1",
       "missing attribute 'name'"},
      {"paraStyle with content",
       layoutWith("<paraStyle id=\"1\" name=\"P\">\n<run>x</run></paraStyle>" + storyBox("")),
       "5:1", "unexpected element <run>"},
      {"unknown valign", layoutWith(storyBox("", "\nvalign=\"middle\"")), "5:9",
       "unknown vertical alignment 'middle'"},
      {"negative inset", layoutWith(storyBox("", " inset=\"-1pt\"")), "5:9", "out of range"},
      {"inset on a picture box",
       layoutWith("<spread>\n<box id=\"1\" kind=\"picture\" inset=\"2\" top=\"0\" left=\"0\" "
                  "bottom=\"1\" right=\"1\"/></spread>"),
       "5:1", "no text box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetHost();
    const fs::path path = dir / "bad.qxp";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is opened. Opening it also empties the file of the previous case.
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_NE(openProjectFile(path.string()), kNoErr);
    const std::string& err = lastProjectError();
    EXPECT_NE(err.find("bad.qxp:" + std::string(c.where)), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The host was reset before the load, so any project counted here would be a partly read one
    // left behind.
    EXPECT_EQ(projectCount(), 0);
  }
}

}  // namespace
