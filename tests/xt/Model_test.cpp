// The stand-in host's model: stories, chains, boxes, pages, slugs, callbacks, undo.

#include <gtest/gtest.h>

#include "xt/XT.h"

using namespace xt;

namespace {

// Drives the host through its public calls and checks the state they leave in stories, chains,
// boxes, pages and slugs. The host is global, so the fixture resets it before and after a test and
// opens one new project, whose layout is doc. Boxes come from a box spec, and text goes into the
// story a box shows. Edits between beginCommandSequence and endCommandSequence form one undo step,
// which several tests undo and redo. The Pages and Limits tests do without the fixture and reset
// the host themselves.
class Model : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHost();
    newProject();
    doc = xtGetCurDocRef();
  }
  void TearDown() override { resetHost(); }

  // Makes a box 100 pt square. The rectangle lists top, left, bottom, right while the parameters
  // take left first, so the order must be kept when editing. The spec is only a template and can
  // be disposed of once the box exists.
  boxid makeBox(std::int16_t kind, Fixed left, Fixed top, std::int16_t spread = 1) {
    BoxSpecRef spec = newBoxSpec(doc, kind, 5);
    setBoxSpecBounds(spec, {top, left, top + 100 * kFixedOne, left + 100 * kFixedOne});
    boxid b = createBox(spec, spread);
    disposeBoxSpec(spec);
    return b;
  }
  // The result of the insertion is not checked here; a failure shows up only where a test compares
  // the story text.
  boxid textBox(const std::u16string& text, Fixed left = 36 * kFixedOne) {
    boxid b = makeBox(kContentText, left, 36 * kFixedOne);
    insertStoryChars(storyOfBox(b), 0, text);
    return b;
  }
  // Returns an empty vector when the box has no such slug, which the undo test relies on.
  std::vector<std::uint8_t> slug(boxid b) {
    std::vector<std::uint8_t> bytes;
    getSlugData(slugsForBox(b), fourCC("cDIC"), bytes);
    return bytes;
  }

  DocRef doc = kNoDoc;
};

// Sets two fields and leaves the others at their defaults, so tests can compare whole attribute
// records with ==.
CharAttrs bold() {
  CharAttrs a;
  a.typeStyle = kStyleBold;
  a.size = 14 * kFixedOne;
  return a;
}

TEST_F(Model, InsertTakesAttributesOfCharacterBefore) {
  boxid b = textBox(u"Hello world");
  StoryRef s = storyOfBox(b);
  ASSERT_EQ(applyCharAttrs(s, 0, 5, bold()), kNoErr);
  // The insertions build on each other: "HelloXY world", then "<HelloXY world", then "<HelloXY
  // !world". Later positions count the characters added before them.
  insertStoryChars(s, 5, u"XY");  // after bold "Hello": bold
  insertStoryChars(s, 0, u"<");   // at 0: the first character's attributes
  // The space has moved from 5 to 8, so 9 lies between it and the "w".
  insertStoryChars(s, 9, u"!");   // after " " (plain)
  EXPECT_EQ(storyText(s), u"<HelloXY !world");
  EXPECT_EQ(charAttrsAt(s, 0), bold());
  EXPECT_EQ(charAttrsAt(s, 6), bold());
  EXPECT_EQ(charAttrsAt(s, 7), bold());
  EXPECT_EQ(charAttrsAt(s, 9), CharAttrs{});
  auto runs = storyAttrRuns(s);
  // Neighbours with equal attributes share a run: 8 bold characters in "<HelloXY" and 7 plain ones
  // in " !world". The inserted text adds no runs of its own.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].start, 0);
  EXPECT_EQ(runs[0].count, 8);
  EXPECT_EQ(charAttrsById(storyCollectionForDoc(doc), runs[0].attrId), bold());
  EXPECT_EQ(runs[1].count, 7);
}

TEST_F(Model, DeleteAndClearClampAndMoveSelection) {
  StoryRef s = storyOfBox(textBox(u"abcdefgh"));
  setStorySelection(s, 6, 7);
  // The end is exclusive, so 1 to 3 removes "bc". The selection 6 to 7 lies behind the gap and
  // moves back by two, to 4 and 5.
  EXPECT_EQ(deleteStoryRange(s, 1, 3), kNoErr);
  EXPECT_EQ(storyText(s), u"adefgh");
  std::int32_t a, e;
  storySelection(s, a, e);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(e, 5);
  // An end past the story is cut to its length, so this removes "gh".
  deleteStoryRange(s, 4, 1000);
  EXPECT_EQ(storyText(s), u"adef");
  // A count removes that many characters from the start, here "ad"; -1 empties the story.
  clearStory(s, 2);
  EXPECT_EQ(storyText(s), u"ef");
  clearStory(s, -1);
  EXPECT_EQ(getStoryLen(s), 0);
  EXPECT_TRUE(storyAttrRuns(s).empty());
}

TEST_F(Model, CopyRangeCarriesAttributesAndAnchoredBoxes) {
  boxid src = textBox(u"one two three");
  StoryRef s = storyOfBox(src);
  applyCharAttrs(s, 4, 7, bold());
  // Anchoring inserts the character U+FFFC at 7, so the range 4 to 8 copied below is "two" plus
  // the anchor.
  boxid pic = anchorNewBox(s, 7, kContentPicture, 50 * kFixedOne, 40 * kFixedOne);
  ASSERT_TRUE(pic);
  setSlugData(slugsForBox(pic), fourCC("cDIC"), {'<', 'B', '/', '>', 0});
  ASSERT_EQ(anchoredBoxes(src).size(), 1u);

  StoryRef dst = newStory(storyCollectionForDoc(doc));
  insertStoryChars(dst, 0, u"[]");
  ASSERT_EQ(copyStoryRange(s, 4, 8, dst, 1), kNoErr);
  EXPECT_EQ(storyText(dst), u"[two\uFFFC]");
  EXPECT_EQ(charAttrsAt(dst, 1), bold());
  EXPECT_EQ(charAttrsAt(dst, 0), CharAttrs{});
  // The anchored box was copied (a new box, its slug along), the original stays.
  boxid copy = nullptr;
  std::int32_t pos = -1;
  // No box shows dst, so anchoredBoxes cannot be asked, and the local ids are tried instead. The
  // order of the tests matters: pic is ruled out before boxAnchor runs, so its position does not
  // overwrite pos.
  for (std::int32_t id = 1; id < 100; ++id) {
    boxid b = boxWithLocalId(doc, id);
    StoryRef in = nullptr;
    if (b && b != pic && boxAnchor(b, in, pos) && in == dst) copy = b;
  }
  ASSERT_TRUE(copy);
  // In "[two" the bracket takes 0 and the letters 1 to 3, so the anchor character stands at 4.
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(boxContentKind(copy), kContentPicture);
  EXPECT_EQ(slug(copy), slug(pic));
  EXPECT_TRUE(boxExists(pic));

  // Copying a story into itself and deleting an anchor character removes its box.
  ASSERT_EQ(copyStoryRange(s, 0, getStoryLen(s), s, 0), kNoErr);
  EXPECT_EQ(storyText(s), u"one two\uFFFC threeone two\uFFFC three");
  EXPECT_EQ(anchoredBoxes(src).size(), 2u);
  deleteStoryRange(s, 14, 28);  // the second half holds the original anchor
  EXPECT_FALSE(boxExists(pic));
  EXPECT_EQ(anchoredBoxes(src).size(), 1u);
}

TEST_F(Model, CommandSequenceUndoesEverythingAtOnce) {
  boxid a = textBox(u"text");
  boxid b = makeBox(kContentNone, 200 * kFixedOne, 36 * kFixedOne);
  std::int16_t pages = pageCount(doc);
  // The setup above ran outside a sequence and so left no undo step.
  ASSERT_EQ(undoDepth(doc), 0);

  beginCommandSequence(1, 0);
  insertStoryChars(storyOfBox(a), 4, u" more");
  setBoxColour(b, 7);
  setSlugData(slugsForBox(b), fourCC("cDIC"), {1, 2, 3});
  appendPageCopies(doc, {1}, 1);
  // The copy becomes the current box, which is how the next line gets its handle.
  duplicateBox(a, doc, 1, 0, 0);
  boxid dup = xtGetCurBox();
  endCommandSequence();

  EXPECT_EQ(pageCount(doc), pages + 1);
  EXPECT_TRUE(boxExists(dup));
  // Five different kinds of change, one step.
  ASSERT_EQ(undoDepth(doc), 1);
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(storyText(storyOfBox(a)), u"text");
  QColorRec c;
  boxBackground(b, c);
  EXPECT_EQ(c.colorId, 0);
  EXPECT_TRUE(slug(b).empty());
  EXPECT_EQ(pageCount(doc), pages);
  EXPECT_FALSE(boxExists(dup));
  // The current box was the copy, which the undo took away. The host must answer null here, not a
  // handle to a box that is gone.
  EXPECT_EQ(xtGetCurBox(), nullptr);
  // There was only one step. The failed undo must leave the redo step in place, since the next
  // line uses it.
  EXPECT_FALSE(undoLast(doc));
  ASSERT_TRUE(redoLast(doc));
  EXPECT_EQ(storyText(storyOfBox(a)), u"text more");
}

TEST_F(Model, ChangeOutsideSequenceClearsUndoHistory) {
  boxid a = textBox(u"x");
  beginCommandSequence();
  insertStoryChars(storyOfBox(a), 1, u"y");
  endCommandSequence();
  // This edit belongs to no step, so the history is dropped with it: the "y" can no longer be
  // undone either, and both letters stay.
  insertStoryChars(storyOfBox(a), 2, u"z");
  EXPECT_FALSE(undoLast(doc));
  EXPECT_EQ(storyText(storyOfBox(a)), u"xyz");
}

TEST_F(Model, SwitchedOffCallbacksAreNotCalled) {
  int idle = 0, setup = 0, pages = 0;
  // The last argument says whether the callback starts switched on. The comma expression counts
  // the call and then returns kNoErr.
  std::int32_t idleId = registerCallback(
      CallbackKind::kIdle, [&](CallbackParams&) { return ++idle, kNoErr; }, true);
  std::int32_t setupId = registerCallback(
      CallbackKind::kPDFJobSetup, [&](CallbackParams&) { return ++setup, kNoErr; }, false);
  std::int32_t pageId = registerCallback(
      CallbackKind::kPageOutput,
      [&](CallbackParams& p) {
        // The index counts the pages put out so far from 0, so it must equal the counter before it
        // is raised.
        EXPECT_EQ(p.pageIndex, pages);
        return ++pages, kNoErr;
      },
      false);
  ASSERT_GT(idleId, 0);
  ASSERT_NE(idleId, setupId);
  hostIdle();
  EXPECT_EQ(idle, 1);
  setCallbackEnabled(idleId, false);
  hostIdle();
  EXPECT_EQ(idle, 1);

  exportPDFJob(doc, kPDFOutput, 0xFFFB);
  EXPECT_EQ(setup + pages, 0);
  setCallbackEnabled(setupId, true);
  // Only the setup callback is on now, so the page counter stays at 0.
  exportPDFJob(doc, kPDFOutput, 0xFFFB);
  EXPECT_EQ(setup, 1);
  EXPECT_EQ(pages, 0);
  setCallbackEnabled(pageId, true);
  // A second callback of the same kind. It replaces the page list with page 1 three times, so a
  // layout of one page gives three page calls with the indexes 0, 1 and 2.
  registerCallback(
      CallbackKind::kPDFJobSetup,
      [&](CallbackParams&) {
        return setJobPageList({1, 1, 1});
      },
      true);
  exportPDFJob(doc, kPDFOutput, 0xFFFB);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(setCallbackEnabled(9999, true), kErrParam);
}

TEST_F(Model, ActivationRoutinesRunOnceWithTheSetupRecord) {
  const OSType id = fourCC("cDIC"), other = fourCC("Othr");
  std::vector<std::int32_t> versions;
  // Makes a routine that records the version it is given and returns a fixed answer. The answer is
  // captured by value because the parameter is gone when the routine runs; versions is captured by
  // reference and must outlive the activation.
  auto routine = [&](std::int32_t answer) {
    return [&versions, answer](const XTSetupRecord& setup) {
      versions.push_back(setup.apiVersion);
      return answer;
    };
  };
  // An XTension must be registered before it can hand in a routine, and the same id is refused a
  // second time.
  EXPECT_EQ(registerActivationCallback(id, routine(0)), kErrParam);  // not identified
  ASSERT_EQ(registerXTension(id, kHostAPIVersion), kNoErr);
  EXPECT_EQ(registerXTension(id, kHostAPIVersion), kErrRefused);
  ASSERT_EQ(registerXTension(other, kHostAPIVersion), kNoErr);
  EXPECT_EQ(registerActivationCallback(id, nullptr), kErrParam);
  ASSERT_EQ(registerActivationCallback(other, routine(0x51000401)), kNoErr);
  ASSERT_EQ(registerActivationCallback(id, routine(0)), kNoErr);

  // The routine registered first answers with an error. That error is the result, yet the second
  // routine still runs, so two versions are recorded and only the XTension that answered 0 is
  // active.
  EXPECT_EQ(activateXTensions(), 0x51000401);
  EXPECT_EQ(versions, (std::vector<std::int32_t>{kHostAPIVersion, kHostAPIVersion}));
  EXPECT_TRUE(xtensionActive(id));
  EXPECT_FALSE(xtensionActive(other));
  EXPECT_EQ(activateXTensions(), 0);  // each runs once
  EXPECT_EQ(versions.size(), 2u);
}

TEST_F(Model, KeyboardCallbackConsumesKey) {
  registerCallback(
      CallbackKind::kKeyboard,
      [](CallbackParams& p) {
        // hostKeyPress returns what the callback leaves in handled. The modifiers must be 0, so
        // "5" with the command key is not consumed.
        p.handled = getEventType(p.event) == kEventKeyDown && getEventUniChar(p.event) == u'5' &&
                    getEventModifiers(p.event) == 0;
        return kNoErr;
      },
      true);
  EXPECT_TRUE(hostKeyPress(u'5'));
  EXPECT_FALSE(hostKeyPress(u'a'));
  EXPECT_FALSE(hostKeyPress(u'5', kModCommand));
}

TEST_F(Model, DuplicateCopiesSlugsAndBecomesCurrent) {
  boxid a = textBox(u"copy me");
  setSlugData(slugsForBox(a), fourCC("cDIC"), {'<', 'x', '/', '>', 0});
  setBoxColour(a, 7);
  ASSERT_EQ(duplicateBox(a, doc, 1, 300 * kFixedOne, 400 * kFixedOne), kNoErr);
  boxid c = xtGetCurBox();
  ASSERT_TRUE(c);
  EXPECT_NE(c, a);
  EXPECT_EQ(slug(c), slug(a));
  // The call takes left 300 and top 400, while the rectangle starts with top. The copy keeps the
  // size of 100 pt.
  EXPECT_EQ(boxBounds(c),
            (fixedrect{400 * kFixedOne, 300 * kFixedOne, 500 * kFixedOne, 400 * kFixedOne}));
  EXPECT_EQ(storyText(storyOfBox(c)), u"copy me");
  // The text is the same but the story is not, so editing the copy leaves the original alone.
  EXPECT_NE(storyOfBox(c), storyOfBox(a));
  QColorRec bg;
  boxBackground(c, bg);
  EXPECT_EQ(bg.colorId, 7);
  auto boxes = boxesOfSpread(doc, 1);
  // The list runs from back to front, so a copy lands on top.
  EXPECT_EQ(boxes.back(), c);
  EXPECT_EQ(duplicateBox(a, doc, 9, 0, 0), kErrParam);
}

TEST_F(Model, PageCopiesCopyBoxesAndRebuildChainsPerPass) {
  insertPages(doc, 1, 1);  // two pages, two spreads
  boxid a = textBox(u"chained text");
  boxid b = makeBox(kContentText, 36 * kFixedOne, 300 * kFixedOne);
  boxid other = makeBox(kContentPicture, 36 * kFixedOne, 36 * kFixedOne, 2);
  setSlugData(slugsForBox(other), fourCC("cDIC"), {9, 8, 7});
  ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);

  // Two passes over pages 1 and 2 give pages 3 to 6. The text boxes are on spreads 3 and 5, the
  // pictures on the spread after each.
  ASSERT_EQ(appendPageCopies(doc, {1, 2, 1, 2}, 4), kNoErr);
  ASSERT_EQ(pageCount(doc), 6);
  for (std::int16_t spread : {3, 5}) {
    SCOPED_TRACE(spread);
    auto boxes = boxesOfSpread(doc, spread);
    ASSERT_EQ(boxes.size(), 2u);
    // The link must join the two copies of one pass. They share a story with each other, but not
    // with the boxes they were copied from.
    EXPECT_EQ(nextLinkedBox(boxes[0]), boxes[1]);
    EXPECT_EQ(storyText(storyOfBox(boxes[0])), u"chained text");
    EXPECT_EQ(storyOfBox(boxes[1]), storyOfBox(boxes[0]));
    EXPECT_NE(storyOfBox(boxes[0]), storyOfBox(a));
    auto pics = boxesOfSpread(doc, std::int16_t(spread + 1));
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(slug(pics[0]), slug(other));
    EXPECT_EQ(pageOfBox(pics[0]), spread + 1);
  }
  EXPECT_EQ(appendPageCopies(doc, {7}, 1), kErrParam);
  // Both ends are included, so four pages go. Deleting every page is refused below, because a
  // layout keeps at least one.
  EXPECT_EQ(deletePages(doc, 3, 6), kNoErr);
  EXPECT_EQ(pageCount(doc), 2);
  EXPECT_EQ(deletePages(doc, 1, 2), kErrParam);
  // Deleting the first page keeps the page after it, with its boxes.
  EXPECT_EQ(deletePages(doc, 1, 1), kNoErr);
  EXPECT_EQ(pageCount(doc), 1);
  EXPECT_FALSE(boxExists(a));
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{other}));
  EXPECT_EQ(pageOfBox(other), 1);
}

TEST_F(Model, ChainLinkAndCut) {
  boxid a = textBox(u"AAA");
  boxid b = textBox(u"BBB", 200 * kFixedOne);
  boxid c = textBox(u"", 400 * kFixedOne);
  // Linking appends the second box's text to the first's, so the whole chain shows "AAABBB" from
  // one story.
  ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);
  ASSERT_EQ(changeTextChain(b, c, kChainLink), kNoErr);
  EXPECT_EQ(storyText(storyOfBox(c)), u"AAABBB");
  EXPECT_EQ(previousLinkedBox(c), b);
  EXPECT_EQ(previousLinkedBox(a), nullptr);
  // No loops, no second predecessor, no linking from the middle.
  EXPECT_EQ(changeTextChain(c, a, kChainLink), kErrParam);
  // Refused because c already follows b.
  EXPECT_EQ(changeTextChain(a, c, kChainLink), kErrParam);
  EXPECT_EQ(changeTextChain(a, a, kChainLink), kErrParam);
  // Nor a link that makes a box show the text it is anchored in, directly or
  // through the text of a box anchored there.
  boxid inA = anchorNewBox(storyOfBox(a), 1, kContentText, 20 * kFixedOne, 20 * kFixedOne);
  boxid inInA = anchorNewBox(storyOfBox(inA), 0, kContentText, 20 * kFixedOne, 20 * kFixedOne);
  ASSERT_TRUE(inA && inInA);
  EXPECT_EQ(changeTextChain(c, inA, kChainLink), kErrParam);
  EXPECT_EQ(changeTextChain(c, inInA, kChainLink), kErrParam);
  // Neither box is linked to the other's chain and a has no predecessor, so only the anchoring
  // rule can refuse this link.
  EXPECT_EQ(changeTextChain(inInA, a, kChainLink), kErrParam);
  // Removes the anchor character, and with it inA, which leaves "AAABBB" again for the checks
  // after the cut.
  deleteStoryRange(storyOfBox(a), 1, 2);
  ASSERT_FALSE(boxExists(inA));
  auto lines = boxLineRecords(a);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size() % kLineRecordSize, 0u);
  // A placed last record means that the text of the chain fits.
  EXPECT_TRUE(decodeLineRecord(lines->data() + lines->size() - kLineRecordSize).placed);

  // The box before the cut keeps all the text. The boxes after it stay linked to each other and
  // share an empty story.
  ASSERT_EQ(changeTextChain(a, nullptr, kChainCut), kNoErr);
  EXPECT_EQ(nextLinkedBox(a), nullptr);
  EXPECT_EQ(previousLinkedBox(b), nullptr);
  EXPECT_EQ(nextLinkedBox(b), c);
  EXPECT_EQ(storyText(storyOfBox(a)), u"AAABBB");
  EXPECT_EQ(getStoryLen(storyOfBox(b)), 0);
  EXPECT_EQ(storyOfBox(b), storyOfBox(c));
  // Nothing follows c, so there is no link to cut.
  EXPECT_EQ(changeTextChain(c, nullptr, kChainCut), kErrParam);
  // Relinking brings the chain back with the same text.
  ASSERT_EQ(changeTextChain(a, b, kChainLink), kNoErr);
  EXPECT_EQ(storyText(storyOfBox(c)), u"AAABBB");
}

TEST_F(Model, StaleHandlesAnswerNothing) {
  boxid a = textBox(u"x");
  // Taken while the box lives: deleting the box takes its story along, and the old handle then
  // answers length 0 and refuses text.
  StoryRef s = storyOfBox(a);
  deleteBox(a);
  EXPECT_FALSE(boxExists(a));
  EXPECT_EQ(boxContentKind(a), -1);
  EXPECT_EQ(getStoryLen(s), 0);
  EXPECT_EQ(insertStoryChars(s, 0, u"y"), kErrParam);
  EXPECT_EQ(slugsForBox(a), nullptr);
  closeProject(currentProject());
  EXPECT_EQ(xtGetCurDocRef(), kNoDoc);
  // doc still holds the closed layout's handle, which answers 0 pages. The colour list of no
  // document answers -4 even for "Red", which a new project has.
  EXPECT_EQ(pageCount(doc), 0);
  EXPECT_EQ(colourIdForName(colourListOfFrontDoc(), u"Red"), -4);
}

// A story handle answers from the story as it is now: after undo and redo
// swapped the layout's state inside a run of edits, after undo took a story
// away and its id went to a new one, after a dispose and a close.
TEST_F(Model, StoryRequestsFollowUndoDisposeAndClose) {
  StoryRef s = storyOfBox(textBox(u"base"));
  beginCommandSequence();
  insertStoryChars(s, 4, u" one");
  // "base one" loses its first letter, which leaves the 7 characters checked after the redo.
  deleteStoryRange(s, 0, 1);
  endCommandSequence();
  EXPECT_EQ(storyText(s), u"ase one");
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(storyText(s), u"base");
  ASSERT_TRUE(redoLast(doc));
  EXPECT_EQ(getStoryLen(s), 7);
  ASSERT_TRUE(undoLast(doc));
  // An edit straight after an undo must land in the restored text, not in the one the undo
  // replaced.
  ASSERT_EQ(insertStoryChars(s, 4, u"!"), kNoErr);
  EXPECT_EQ(storyText(s), u"base!");

  StoryCollectionRef stories = storyCollectionForDoc(doc);
  beginCommandSequence();
  // Created inside the sequence, so the undo takes away the story itself and not just its text.
  StoryRef temp = newStory(stories);
  insertStoryChars(temp, 0, u"temp");
  endCommandSequence();
  EXPECT_EQ(storyText(temp), u"temp");
  ASSERT_TRUE(undoLast(doc));
  EXPECT_FALSE(storyExists(temp));
  EXPECT_EQ(insertStoryChars(temp, 0, u"x"), kErrParam);
  StoryRef again = newStory(stories);
  // The old handle now names the new story, so nothing remembered about "temp" may show through
  // it.
  EXPECT_EQ(again, temp);  // the id is free again
  ASSERT_EQ(insertStoryChars(again, 0, u"new"), kNoErr);
  EXPECT_EQ(storyText(again), u"new");

  // Copies into the story while it lives. The same call after the dispose must fail and leave the
  // source unchanged.
  ASSERT_EQ(copyStoryRange(s, 0, 4, again, 0), kNoErr);
  ASSERT_EQ(disposeStory(again), kNoErr);
  EXPECT_FALSE(storyExists(again));
  EXPECT_EQ(getStoryLen(again), 0);
  EXPECT_EQ(copyStoryRange(s, 0, 4, again, 0), kErrParam);
  EXPECT_EQ(storyText(s), u"base!");
  closeProject(currentProject());
  EXPECT_FALSE(storyExists(s));
  EXPECT_EQ(insertStoryChars(s, 0, u"x"), kErrParam);
}

TEST_F(Model, StyleSheetsColoursAndGroups) {
  StyleSheetsRef sheets = styleSheetsForDoc(doc);
  std::int32_t normal = addCharStyleSheet(sheets, u"Normal", CharAttrs{});
  std::int32_t b = addCharStyleSheet(sheets, u"Bold", bold());
  EXPECT_EQ(charStyleCount(sheets), 2);
  EXPECT_EQ(charStyleIdAt(sheets, 1), b);
  EXPECT_EQ(charStyleIdForName(sheets, u"Bold"), b);
  EXPECT_EQ(charStyleIdForName(sheets, u"Missing"), -1);
  // The stored attributes carry the id of their own sheet, although the record passed in did not
  // set it.
  EXPECT_EQ(charStyleSheet(sheets, b)->attrs.styleSheetId, b);
  removeCharStyleSheet(sheets, normal);
  EXPECT_EQ(charStyleCount(sheets), 1);

  ColourListRef colours = colourListForDoc(doc);
  EXPECT_EQ(colourIdForName(colours, u"Red"), 7);
  // A missing colour answers -4, a missing style sheet -1.
  EXPECT_EQ(colourIdForName(colours, u"Mauve"), -4);
  std::int16_t mauve = addColour(colours, u"Mauve", 0.8, 0.6, 0.9);
  EXPECT_EQ(colourIdForName(colours, u"Mauve"), mauve);

  boxid x = makeBox(kContentPicture, 0, 0);
  boxid y = makeBox(kContentNone, 200 * kFixedOne, 0);
  boxid g = groupBoxes({x, y});
  ASSERT_TRUE(g);
  EXPECT_EQ(boxGroupMembers(g), (std::vector<boxid>{x, y}));
  // Members leave the spread's list and are reached through the group.
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{g}));
  EXPECT_TRUE(boxGroupMembers(x).empty());
  // With two boxes selected, the current box is one whose members are those two.
  selectBoxes({x, y});
  EXPECT_EQ(boxGroupMembers(xtGetCurBox()), (std::vector<boxid>{x, y}));
}

TEST_F(Model, StackingOrderAndUngroupingKeepTheSpreadsList) {
  const boxid a = makeBox(kContentText, 0, 0), b = makeBox(kContentNone, 0, 0),
              c = makeBox(kContentPicture, 0, 0);
  struct Case {
    boxid box;
    StackMove where;
    std::vector<boxid> order;
  };
  // Each case starts from the order the one before it left, beginning with a, b, c, so the cases
  // cannot be rearranged. A box already at the front or back stays there and the move still
  // succeeds.
  const std::vector<Case> cases = {
      {a, StackMove::kFront, {b, c, a}},    {a, StackMove::kFront, {b, c, a}},
      {a, StackMove::kBackward, {b, a, c}}, {b, StackMove::kForward, {a, b, c}},
      {c, StackMove::kBack, {c, a, b}},     {c, StackMove::kBackward, {c, a, b}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(moveBoxInStack(k.box, k.where), kNoErr);
    EXPECT_EQ(boxesOfSpread(doc, 1), k.order);
  }
  beginCommandSequence();
  const boxid g = groupBoxes({a, b});
  endCommandSequence();
  ASSERT_TRUE(g);
  // The group replaces its members in the list, in front of c.
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{c, g}));
  EXPECT_EQ(moveBoxInStack(a, StackMove::kFront), kErrParam) << "a member is not on the spread";
  EXPECT_EQ(ungroupBox(a), kErrParam);
  beginCommandSequence();
  EXPECT_EQ(ungroupBox(g), kNoErr);
  endCommandSequence();
  EXPECT_FALSE(boxExists(g));
  // Ungrouping puts the members where the group stood, in their order.
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{c, a, b}));
  EXPECT_TRUE(boxGroupMembers(a).empty());
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{c, g}));
  EXPECT_EQ(redoDepth(doc), 1);
  ASSERT_TRUE(redoLast(doc));
  EXPECT_EQ(redoDepth(doc), 0);
  EXPECT_EQ(boxesOfSpread(doc, 1), (std::vector<boxid>{c, a, b}));
}

TEST_F(Model, AnAbandonedSequenceLeavesNoStep) {
  const boxid a = textBox(u"kept");
  // One finished step comes first, to show that abandoning a later sequence leaves the history
  // before it alone.
  beginCommandSequence();
  insertStoryChars(storyOfBox(a), 0, u"x");
  endCommandSequence();
  ASSERT_EQ(undoDepth(doc), 1);
  EXPECT_EQ(abandonCommandSequence(), kErrParam) << "outside a sequence";
  beginCommandSequence();
  const boxid b = makeBox(kContentNone, 0, 0);
  insertStoryChars(storyOfBox(a), 0, u"y");
  // A nested sequence cannot be abandoned by itself. It has to be ended before the outer one can
  // be given up.
  beginCommandSequence();
  EXPECT_EQ(abandonCommandSequence(), kErrParam) << "inside a nested one";
  endCommandSequence();
  // Takes back the box and the "y" and also closes the sequence, so no endCommandSequence follows.
  EXPECT_EQ(abandonCommandSequence(), kNoErr);
  EXPECT_FALSE(inCommandSequence());
  EXPECT_FALSE(boxExists(b));
  EXPECT_EQ(storyText(storyOfBox(a)), u"xkept");
  EXPECT_EQ(undoDepth(doc), 1);
  EXPECT_EQ(redoDepth(doc), 0);
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(storyText(storyOfBox(a)), u"kept");
}

TEST_F(Model, PagesMoveWithTheirBoxesAndTakeANewSize) {
  insertPages(doc, 1, 2);
  const boxid first = makeBox(kContentText, 10 * kFixedOne, 10 * kFixedOne, 1);
  const boxid third = makeBox(kContentNone, 20 * kFixedOne, 20 * kFixedOne, 3);
  beginCommandSequence();
  // Page 1 goes to the end and the other two move up, so the box on page 3 is now on page 2.
  ASSERT_EQ(movePage(doc, 1, 3), kNoErr);
  endCommandSequence();
  EXPECT_EQ(pageOfBox(first), 3);
  EXPECT_EQ(pageOfBox(third), 2);
  EXPECT_EQ(boxBounds(first).left, 10 * kFixedOne) << "a page keeps its boxes' places";
  // With three pages, 0 and 4 are out of range at either end of the move.
  for (auto [from, to] : {std::pair{0, 1}, {1, 4}, {4, 1}})
    EXPECT_EQ(movePage(doc, std::int16_t(from), std::int16_t(to)), kErrParam);
  ASSERT_TRUE(undoLast(doc));
  EXPECT_EQ(pageOfBox(first), 1);

  // Zero, negative and too large sizes are refused here, whereas newProject clamps a page that is
  // too large.
  for (auto [w, h] : {std::pair{0.0, 100.0}, {100.0, -1.0}, {kMaxPagePoints + 1, 100.0}})
    EXPECT_EQ(setPageSize(doc, toFixed(w), toFixed(h)), kErrParam);
  ASSERT_EQ(setPageSize(doc, 300 * kFixedOne, 400 * kFixedOne), kNoErr);
  EXPECT_EQ(pageWidth(doc), 300 * kFixedOne);
  EXPECT_EQ(pageHeight(doc), 400 * kFixedOne);
  EXPECT_EQ(boxBounds(third).left, 20 * kFixedOne);

  // Needs a project created with facing pages. The fixture's doc is stale after the reset, so the
  // new layout is asked for by call.
  resetHost();
  DocumentSetup facing;
  facing.facingPages = true;
  facing.pageCount = 3;
  newProject(facing);
  EXPECT_EQ(movePage(xtGetCurDocRef(), 1, 2), kErrParam) << "facing pages are not moved";
}

TEST_F(Model, SelectionAttributesAndPictures) {
  boxid t = textBox(u"abcdef");
  xtSetCurBox(t);
  setStorySelection(storyOfBox(t), 2, 4);
  // Attribute 3 is the type size, given in 16.16: 0x60000 is 6 pt. It applies to characters 2 and
  // 3; the one at 4 keeps 12 pt because the selection's end is exclusive.
  ASSERT_EQ(setSelectionCharAttr(3, 0x60000), kNoErr);
  EXPECT_EQ(charAttrsAt(storyOfBox(t), 2).size, 0x60000);
  EXPECT_EQ(charAttrsAt(storyOfBox(t), 4).size, 12 * kFixedOne);

  boxid p = makeBox(kContentPicture, 0, 300 * kFixedOne);
  // A directory cannot be opened as a file.
  EXPECT_EQ(openFileForReading("/"), nullptr);
  XReadStreamRef in = openFileForReading(BREVORA_SOURCE_DIR "/examples/letter/logo.png");
  ASSERT_TRUE(in);
  // Only a picture box takes a picture. The refusal must leave the stream usable, as the next
  // import reads from it.
  EXPECT_EQ(importPicture(t, in, 64), kErrParam);
  EXPECT_EQ(importPicture(p, in, 64), kNoErr);
  closeReadStream(in);
  setPictureFit(p, 2, 1);
  PictureViewInfo v;
  ASSERT_TRUE(pictureViewInfo(pictureView(p), v));
  EXPECT_GT(v.pixelWidth, 0);
  EXPECT_EQ(resetPictureView(pictureView(p), 0), kNoErr);
  // v is a snapshot, so it has to be read again to show the reset.
  pictureViewInfo(pictureView(p), v);
  EXPECT_EQ(v.resetCount, 1);
  // Resetting the view does not touch the fit set above.
  EXPECT_EQ(pictureFit(p), 2);
}

TEST_F(Model, SlugWritesCanBeRefused) {
  boxid a = makeBox(kContentNone, 0, 0);
  // Makes slug writes fail until it is switched off again, so that callers' handling of a refusal
  // can be tested.
  setSlugWritesRefused(true);
  EXPECT_EQ(setSlugData(slugsForBox(a), fourCC("cDIC"), {1}), kErrRefused);
  setSlugWritesRefused(false);
  EXPECT_EQ(setSlugData(slugsForDoc(doc), fourCC("cDIC"), {1}), kNoErr);
  // The code holds its four characters from the high byte down: 0x63 is "c" and 0x43 is "C".
  EXPECT_EQ(slugCodes(slugsForDoc(doc)), (std::vector<OSType>{0x63444943}));
}

}  // namespace

namespace {

TEST(Pages, FacingPagesGeometryAndInsertion) {
  resetHost();
  DocumentSetup setup;
  setup.facingPages = true;
  setup.pageCount = 3;
  setup.pageWidth = 500 * kFixedOne;
  newProject(setup);
  DocRef doc = xtGetCurDocRef();
  // Pages pair up from the first one: 1 and 2 share a spread, and 3 starts the next.
  ASSERT_EQ(spreadCount(doc), 2);
  EXPECT_EQ(pagesOfSpread(doc, 1), 2);
  EXPECT_EQ(spreadOfPage(doc, 3), 2);
  EXPECT_EQ(pageRectInSpread(doc, 2).left, 500 * kFixedOne);
  BoxSpecRef spec = newBoxSpec(doc, kContentNone, 5);
  // Runs from 600 to 700 pt across the spread. Page 2 starts at 500, so the box belongs to page 2.
  setBoxSpecBounds(spec, {0, 600 * kFixedOne, 50 * kFixedOne, 700 * kFixedOne});
  boxid right = createBox(spec, 1);
  disposeBoxSpec(spec);
  EXPECT_EQ(pageOfBox(right), 2);
  // A page inserted after page 1 splits spread 1: page 2 and its box move along.
  ASSERT_EQ(insertPages(doc, 1, 1), kNoErr);
  EXPECT_EQ(pageCount(doc), 4);
  EXPECT_EQ(pageOfBox(right), 3);
  EXPECT_EQ(spreadOfBox(right), 3);
  // Its page now starts at the left of its own spread, so the place changes from 600 to 600 - 500
  // = 100 pt.
  EXPECT_EQ(boxBounds(right).left, 100 * kFixedOne);
  // Appending to a last spread of one page fills it.
  ASSERT_EQ(insertPages(doc, 4, 1), kNoErr);
  EXPECT_EQ(pagesOfSpread(doc, spreadCount(doc)), 2);
  EXPECT_EQ(insertPages(doc, 9, 1), kErrParam);
  resetHost();
}

}  // namespace

namespace {

TEST(Limits, TextLimitHoldsForTheWholeLayoutAndCopiesAreAllOrNothing) {
  resetHost();
  newProject();
  DocRef doc = xtGetCurDocRef();
  BoxSpecRef spec = newBoxSpec(doc, kContentText, 5);
  boxid b = createBox(spec, 1);
  boxid other = createBox(spec, 1);
  disposeBoxSpec(spec);
  // Just over half the limit in one story. Another half in a second story would fit by itself, but
  // not together with this one.
  ASSERT_EQ(insertStoryChars(storyOfBox(b), 0, std::u16string(kMaxStoryChars / 2 + 1, u'x')),
            kNoErr);
  EXPECT_EQ(insertStoryChars(storyOfBox(other), 0, std::u16string(kMaxStoryChars / 2, u'y')),
            kErrLimit);
  // Copying the page would double the text. The page count stays at 1, so the limit is checked
  // before a page is added.
  EXPECT_EQ(appendPageCopies(doc, {1}, 1), kErrLimit);
  EXPECT_EQ(pageCount(doc), 1);
  EXPECT_EQ(duplicateBox(b, doc, 1, 0, 0), kErrLimit);
  // Deleting text gives the room back.
  clearStory(storyOfBox(b), -1);
  EXPECT_EQ(insertStoryChars(storyOfBox(other), 0, std::u16string(kMaxStoryChars / 2, u'y')),
            kNoErr);
  // Only the half in the second box is left, and doubling it stays within the limit.
  EXPECT_EQ(appendPageCopies(doc, {1}, 1), kNoErr);
  resetHost();
}

}  // namespace

namespace {

TEST(HostStrings, InvalidUTF8IsReplacedNeverDecodedLoosely) {
  struct Case {
    std::string utf8;
    std::u16string text;
  };
  // Each byte of an invalid sequence becomes one U+FFFD, so the three bytes of an encoded
  // surrogate give three. The valid four-byte sequence becomes one character, a surrogate pair in
  // UTF-16. The first literal is split because "b" would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"a\xC0\xAF"
       "b",
       u"a\uFFFD\uFFFDb"},            // an overlong "/" stays no slash
      {"\xC0\x80", u"\uFFFD\uFFFD"},  // nor an overlong NUL a NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    QXStringRef s = newQXStringUTF8(c.utf8);
    EXPECT_EQ(qxStringText(s), c.text);
    disposeQXString(s);
  }
}

}  // namespace
