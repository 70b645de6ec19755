// The story merge driver: merge tables, list merge, selection, placeholder
// insertion and tagging, detached stories and the overset test.

#include "merge/StoryMerge.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <string>

#include "MergeFixture.h"
#include "js/JsEngine.h"
#include "meta/Metadata.h"
#include "rules/ScriptLimits.h"
#include "support/Log.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StoryMerge : public MergeTest {
 protected:
  // Bounds are given as top, left, bottom, right. The defaults end at 300, so a box made with 350,
  // 50, 500, 400 lies below the default one, 150 high and 350 wide.
  xt::boxid makeBox(std::int16_t kind, double top = 50, double left = 50, double bottom = 300,
                    double right = 400) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc, kind, 5);
    xt::setBoxSpecBounds(
        spec, {xt::toFixed(top), xt::toFixed(left), xt::toFixed(bottom), xt::toFixed(right)});
    xt::boxid box = xt::createBox(spec, 1);
    // The spec belongs to this helper and is released only after createBox has used it.
    xt::disposeBoxSpec(spec);
    return box;
  }
  // With empty text nothing is inserted, and the box keeps its empty story.
  xt::boxid textBox(const std::string& text) {
    xt::boxid box = makeBox(xt::kContentText);
    if (!text.empty()) xt::insertStoryChars(xt::storyOfBox(box), 0, utf16FromUTF8(text));
    return box;
  }
  // A table read from delimited text, as the palette reads a file.
  static MyTabData table(const std::string& text) {
    MyTabData data;
    // The separator is picked from the text itself, so a test may use tabs or semicolons. It has
    // to be set before setupWithString splits the text into rows.
    data.setSeparator(std::string(1, separatorForText(text)));
    data.setupWithString(text);
    return data;
  }
  // With a column in contentOf, the replacements are "from=to" lines applied to that column's
  // value. With an empty contentOf, the same field holds the body of a script.
  static Rule rule(const std::string& name, const std::string& contentOf,
                   const std::string& replacements) {
    Rule r;
    r.name = name;
    r.contentOf = contentOf;
    r.replacements = replacements;
    return r;
  }
  static std::string fixture(const std::string& name) {
    return std::string(BREVORA_TEST_DIR) + "/fixtures/" + name;
  }
};

// Drops the ids and keeps the names in a set, so two results can be compared whatever order they
// came in.
std::set<std::string> names(const CharStyleIds& ids) {
  std::set<std::string> out;
  for (const auto& [name, id] : ids) out.insert(name);
  return out;
}

TEST_F(StoryMerge, SetupTextModelTakesTheDocumentsCharacterStyleSheets) {
  xt::StyleSheetsRef sheets = xt::styleSheetsForDoc(doc);
  MyTabData data = table("Name\nA\n");
  setupTextModel(doc, data, {});
  // The names already present are kept as a baseline, so the test doesn't depend on which style
  // sheets a new document brings along.
  std::set<std::string> initial = names(*sCharStyleIds);
  std::int32_t normal = xt::charStyleIdForName(sheets, u"Normal");
  // A negative id means the name was not found; only then is the sheet added.
  if (normal < 0) normal = xt::addCharStyleSheet(sheets, u"Normal", xt::CharAttrs{});
  xt::CharAttrs boldAttrs;
  boldAttrs.typeStyle = xt::kStyleBold;
  std::int32_t bold = xt::addCharStyleSheet(sheets, u"Bold", boldAttrs);
  // The ids are collected during setup, so sheets added since the first call appear only after
  // another one.
  setupTextModel(doc, data, {});
  EXPECT_EQ(sStyleSheets, sheets);
  // Inserting into a set changes nothing if "Normal" was in the baseline already.
  initial.insert("Normal");
  initial.insert("Bold");
  EXPECT_EQ(names(*sCharStyleIds), initial);
  EXPECT_EQ(sCharStyleIds->at("Bold"), bold);
  EXPECT_EQ(sCharStyleIds->at("Normal"), normal);

  xt::removeCharStyleSheet(sheets, bold);
  // Setup has to rebuild the map, not just add to it, or the removed "Bold" would keep a stale id.
  setupTextModel(doc, data, {});
  EXPECT_EQ(sCharStyleIds->count("Bold"), 0u);
}

TEST_F(StoryMerge, SetupTextModelComputesEveryRuleForEveryRecord) {
  MyTabData data = table("Name\tCity\nAnn\tRome\nBob\tParis\n");
  // The whole row is replaced so that the City key is absent, not merely empty. The Town rule must
  // still give a value for Bob, the empty string, to keep its results in step with the rows.
  data.rows()[1] = RowMapping::withEntries({{"Name", "Bob"}});  // lacks City
  const std::vector<Rule> rules = {
      rule("Town", "City", "Rome=Roma\n"),
      rule("Twice", "", "return 'first';"),
      rule("Twice", "", "return '$Name' + '!';"),
      rule("Styled", "", "return ['$Name', 'Bold'];"),
  };
  auto results = setupTextModel(doc, data, rules);
  EXPECT_EQ(results, sRuleResults);
  // Four rules give three entries because two share the name "Twice"; the later one wins, hence
  // "Ann!" and not "first".
  ASSERT_EQ(results->size(), 3u);
  EXPECT_THAT(results->at("Town"), ElementsAre(RuleValue{"Roma"}, RuleValue{""}));
  EXPECT_THAT(results->at("Twice"), ElementsAre(RuleValue{"Ann!"}, RuleValue{"Bob!"}));
  // A script that returns two strings gives the text first and the name of a character style
  // second.
  EXPECT_THAT(results->at("Styled"),
              ElementsAre(RuleValue{"Ann", "Bold"}, RuleValue{"Bob", "Bold"}));
  // A failing script gives one empty string for that record; the others go on.
  auto broken = setupTextModel(doc, data, {rule("Bad", "", "return $Name.length;")});
  // The column value is put into the script as plain text. Without quotes, $Name.length turns into
  // Ann.length, which names an undefined variable and fails, whereas '$Name' would be a string.
  EXPECT_THAT(broken->at("Bad"), ElementsAre(RuleValue{""}, RuleValue{""}));
}

TEST_F(StoryMerge, RunawayRulesFailAloneAndTheOtherRulesStayRight) {
  // Under the default limits: Loop never ends for Bob, Hog allocates without
  // end for Cid. Each of those records gets the empty string and the log its
  // limit's text; every other value of every rule is right. Hog takes 16 MB
  // a step, so it reaches the memory limit in a few steps, long before the
  // time limit also on a busy machine.
  MyTabData data = table("Name;Age;Country\nAnn;21;D\nBob;30;F\nCid;45;X\n");
  const std::vector<Rule> rules = {
      rule("Loop", "", "if ($Age == 30) for (;;) {} return '$Name';"),
      rule("Hog", "",
           "var a = []; if ($Age == 45) for (;;) a.push('x'.repeat(1 << 24) + a.length); "
           "return $Age + 1;"),
      rule("Land", "Country", "D=Deutschland\nF=France"),
      rule("Upper", "", "return '$Name'.toUpperCase();"),
  };
  setupLog(true, 0);
  RuleReport report;
  auto results = setupTextModel(doc, data, rules, &report);
  // A log that can't be read becomes an empty string, so the searches below fail with a message
  // instead of the test reading an empty optional.
  const std::string log = stringWithContentsOfFile(logPath()).value_or("");
  // Logging stops before the first ASSERT, which would leave the test early and keep the log
  // running for later tests.
  stopLog();
  // The report names the two failing rules, each with its one record.
  ASSERT_EQ(report.rules.size(), 2u);
  EXPECT_EQ(report.rules[0].rule, "Loop");
  // Records are counted from 1 here: Bob is at row index 1 and is reported as record 2.
  EXPECT_EQ(report.rules[0].firstRecord, 2);
  EXPECT_EQ(report.rules[1].rule, "Hog");
  EXPECT_EQ(report.rules[1].failedRecords, 1);
  EXPECT_EQ(report.rules[1].firstError, js::memoryLimitError(scriptLimits().memoryBytes));
  EXPECT_THAT(results->at("Loop"), ElementsAre(RuleValue{"Ann"}, RuleValue{""}, RuleValue{"Cid"}));
  // $Age is inserted without quotes and so adds as a number: 21 gives "22" and 30 gives "31".
  EXPECT_THAT(results->at("Hog"), ElementsAre(RuleValue{"22"}, RuleValue{"31"}, RuleValue{""}));
  // "X" matches no replacement line and passes through unchanged.
  EXPECT_THAT(results->at("Land"),
              ElementsAre(RuleValue{"Deutschland"}, RuleValue{"France"}, RuleValue{"X"}));
  EXPECT_THAT(results->at("Upper"),
              ElementsAre(RuleValue{"ANN"}, RuleValue{"BOB"}, RuleValue{"CID"}));
  EXPECT_NE(log.find("rule Loop, record 2: " + js::timeLimitError(scriptLimits().timeMilliseconds)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rule Hog, record 3: " + js::memoryLimitError(scriptLimits().memoryBytes)),
            std::string::npos)
      << log;

  // These are zero-based indexes of the two records with a failed rule, Bob and Cid. In the merged
  // text the failed value leaves a gap between its bars, and the other three values stay in place.
  for (std::int64_t r : {1, 2}) {
    SCOPED_TRACE(r);
    // Each record needs a fresh story, since merging overwrites the placeholders.
    xt::StoryRef story = storyWith("<<Loop>>|<<Hog>>|<<Land>>|<<Upper>>");
    processTextModel(story, data.rows(), r, true);
    EXPECT_EQ(textOf(story), r == 1 ? "|31|France|BOB" : "Cid||X|CID");
  }
}

TEST_F(StoryMerge, TwoStringScriptRuleStylesItsValueInTheMerge) {
  xt::CharAttrs boldAttrs;
  boldAttrs.typeStyle = xt::kStyleBold;
  // The sheet must exist before setupTextModel runs, because that is when the style names are
  // matched to ids.
  std::int32_t bold = xt::addCharStyleSheet(xt::styleSheetsForDoc(doc), u"Bold", boldAttrs);
  MyTabData data = table("Name\nAnn\n");
  setupTextModel(doc, data, {rule("Loud", "", "return ['$Name'.toUpperCase(), 'Bold'];")});
  xt::StoryRef story = storyWith("Hi <<Loud>>.");
  processTextModel(story, data.rows(), 0, true);
  // The offsets below hold only for exactly this text, so a mismatch ends the test here.
  ASSERT_EQ(textOf(story), "Hi ANN.");
  // In "Hi ANN." the value covers offsets 3 to 5. Offsets 2 and 6 are its direct neighbours and
  // must keep -1, no style sheet, which shows that the style doesn't spill over.
  EXPECT_EQ(xt::charAttrsAt(story, 2).styleSheetId, -1);
  EXPECT_EQ(xt::charAttrsAt(story, 3).styleSheetId, bold);
  EXPECT_EQ(xt::charAttrsAt(story, 3).typeStyle, xt::kStyleBold);
  EXPECT_EQ(xt::charAttrsAt(story, 6).styleSheetId, -1);
}

TEST_F(StoryMerge, ProcessTextModelFillsTheStoryOfABoxOrItsChain) {
  xt::boxid head = textBox("<<Company>>\r<<Name>>");
  xt::boxid tail = makeBox(xt::kContentText, 350, 50, 500, 400);
  // Linked boxes share one story, so the calls on the tail below are checked through the head.
  ASSERT_EQ(xt::changeTextChain(head, tail, xt::kChainLink), xt::kNoErr);
  // With a single row only index 0 is valid; -1 and 1 test just outside either end, and both still
  // return true.
  std::vector<RowMapping> rows = {row({{"Name", "Ann"}, {"Company", ""}})};
  // Outside the rows the box keeps its text, placeholders and all.
  for (std::int64_t r : {-1, 1}) {
    EXPECT_TRUE(processTextModel(tail, rows, r, true));
    EXPECT_EQ(textOf(xt::storyOfBox(head)), "<<Company>>\r<<Name>>");
  }
  EXPECT_TRUE(processTextModel(tail, rows, 0, false));
  // Company is empty, yet its line break stays in this call, which passes false as the last
  // argument.
  EXPECT_EQ(textOf(xt::storyOfBox(head)), "\rAnn");
}

TEST_F(StoryMerge, ListMergeWritesOneFilledCopyPerRecord) {
  struct Case {
    const char* tpl;
    const char* data;
    const char* expected;
  };
  // The second template has no final line break, and each copy gets one all the same. In the
  // third, B has no phone, so the line that would be empty is left out. Data with only a header
  // line gives zero copies, which empties the story.
  const Case cases[] = {
      {"<<Name>>\r", "Name\nA\nB\nC\n", "A\rB\rC\r"},
      {"<<Name>>", "Name\nA\nB\nC\n", "A\rB\rC\r"},
      {"<<Name>>\r<<Phone>>\r", "Name;Phone\nA;1\nB;\nC;3\n", "A\r1\rB\rC\r3\r"},
      {"<<Name>>\r", "Name\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    xt::boxid box = textBox(c.tpl);
    // The merge takes no box argument; it works on the current box, so this has to be set first.
    xt::xtSetCurBox(box);
    MyTabData data = table(c.data);
    setupTextModel(doc, data, {});
    processCurrentTextFrame(doc, data);
    EXPECT_EQ(textOf(xt::storyOfBox(box)), c.expected);
  }
}

TEST_F(StoryMerge, ListMergeIsOneUndoStepAndLeavesNoDetachedStory) {
  xt::boxid box = textBox("<<Name>>");
  xt::xtSetCurBox(box);
  MyTabData data = table("Name\nA\nB\n");
  // Taken right before the merge, so that edits made while building the box don't count.
  const auto depth = xt::undoDepth(doc);
  processCurrentTextFrame(doc, data);
  EXPECT_EQ(textOf(xt::storyOfBox(box)), "A\rB\r");
  EXPECT_EQ(xt::undoDepth(doc), depth + 1);
  // A single undo must bring back the template, although the merge wrote a copy for each record.
  ASSERT_TRUE(xt::undoLast(doc));
  EXPECT_EQ(textOf(xt::storyOfBox(box)), "<<Name>>");
}

TEST_F(StoryMerge, ListMergeWithoutATextBoxDoesNothing) {
  xt::boxid picture = makeBox(xt::kContentPicture);
  MyTabData data = table("Name\nA\n");
  xt::xtSetCurBox(nullptr);
  processCurrentTextFrame(doc, data);
  xt::xtSetCurBox(picture);
  processCurrentTextFrame(doc, data);
  // Compared with 0 rather than a saved depth, so making the picture box must not count as an undo
  // step either.
  EXPECT_EQ(xt::undoDepth(doc), 0);
}

TEST_F(StoryMerge, ListMergeFillsAnchoredPictureBoxesRecordByRecord) {
  xt::boxid box = textBox("<<Name>> ");
  xt::StoryRef story = xt::storyOfBox(box);
  // Anchoring at the story's length puts the picture box after the trailing space, as part of the
  // template text that is repeated for each record.
  xt::boxid anchored = xt::anchorNewBox(story, xt::getStoryLen(story), xt::kContentPicture,
                                        xt::toFixed(40), xt::toFixed(30));
  ASSERT_NE(anchored, nullptr);
  setFrameNumberForFrame(anchored, 2);
  setColNameForFrame(anchored, "Photo");
  const std::string red = fixture("red.png"), blue = fixture("blue.png");
  MyTabData data =
      table("Name;Photo\nA;" + red + "\nB;" + fixture("missing.png") + "\nC;" + blue + "\n");
  xt::xtSetCurBox(box);
  processCurrentTextFrame(doc, data);

  // The three bytes are U+FFFC in UTF-8, the character that holds an anchored box's place in the
  // text. Every record has one, even B, whose picture file is missing.
  EXPECT_EQ(textOf(story), "A \xEF\xBF\xBC\rB \xEF\xBF\xBC\rC \xEF\xBF\xBC\r");
  std::vector<xt::boxid> boxes = xt::anchoredBoxes(box);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(xt::picturePath(boxes[0]), red);
  EXPECT_EQ(xt::picturePath(boxes[1]), "");  // no such file: left as the template had it
  EXPECT_EQ(xt::picturePath(boxes[2]), blue);
  xt::PictureViewInfo info;
  // info is filled by this call, so the width is read only if it succeeds.
  ASSERT_TRUE(xt::pictureViewInfo(xt::pictureView(boxes[0]), info));
  EXPECT_EQ(info.pixelWidth, 4);
  EXPECT_EQ(xt::pictureFit(boxes[0]), 2);
  for (xt::boxid b : boxes) {
    // The copies must come out untagged: 0 and an empty column name are also what a box has that
    // was never given a placeholder.
    EXPECT_EQ(frameNumberForFrame(b), 0);
    EXPECT_EQ(colNameForFrame(b), "");
  }
  EXPECT_FALSE(xt::boxExists(anchored));  // the template's box went with the template
}

TEST_F(StoryMerge, ListMergeFromALaterBoxOfAChainFillsTheWholeChainsPictures) {
  xt::boxid head = textBox("<<Name>>");
  xt::boxid tail = makeBox(xt::kContentText, 350, 50, 500, 400);
  ASSERT_EQ(xt::changeTextChain(head, tail, xt::kChainLink), xt::kNoErr);
  xt::StoryRef story = xt::storyOfBox(head);
  xt::boxid anchored =
      xt::anchorNewBox(story, 0, xt::kContentPicture, xt::toFixed(40), xt::toFixed(30));
  setFrameNumberForFrame(anchored, 1);
  setColNameForFrame(anchored, "Photo");
  MyTabData data =
      table("Name;Photo\nA;" + fixture("red.png") + "\nB;" + fixture("blue.png") + "\n");
  // The merge starts from the second box, but the text and the anchored box belong to the story of
  // the whole chain.
  xt::xtSetCurBox(tail);
  processCurrentTextFrame(doc, data);
  std::vector<xt::boxid> boxes = xt::anchoredBoxes(head);
  // Which box of the chain shows an anchor depends on how the text flows, so both are asked, head
  // first to keep the record order.
  for (xt::boxid b : xt::anchoredBoxes(tail)) boxes.push_back(b);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(xt::picturePath(boxes[0]), fixture("red.png"));
  EXPECT_EQ(xt::picturePath(boxes[1]), fixture("blue.png"));
}

TEST_F(StoryMerge, SelectedTextAndFrames) {
  EXPECT_THAT(selectedFrames(), IsEmpty());
  EXPECT_EQ(selectedFrame(), nullptr);
  TextSelection none = selectedText();
  EXPECT_EQ(none.box, nullptr);
  EXPECT_EQ(none.story, nullptr);

  xt::boxid text = textBox("hello");
  xt::boxid picture = makeBox(xt::kContentPicture);
  xt::xtSetCurBox(text);
  xt::setStorySelection(xt::storyOfBox(text), 1, 3);
  TextSelection sel = selectedText();
  EXPECT_EQ(sel.box, text);
  EXPECT_EQ(sel.story, xt::storyOfBox(text));
  EXPECT_EQ(sel.selStart, 1);
  EXPECT_EQ(sel.selEnd, 3);
  EXPECT_THAT(selectedFrames(), ElementsAre(xt::boxHandleNumber(text)));

  // The picture box is listed first on purpose: the frames must come back in this order, not in
  // the order of creation.
  xt::selectBoxes({picture, text});
  std::vector<std::uint64_t> frames = selectedFrames();
  ASSERT_EQ(frames.size(), 2u);
  // A frame is passed around as a number, and frameWithNumber must lead back to the same box.
  EXPECT_EQ(frameWithNumber(frames[0]), picture);
  EXPECT_EQ(frameWithNumber(frames[1]), text);
  EXPECT_EQ(selectedText().box, nullptr);  // the current box is the picture box
}

TEST_F(StoryMerge, InsertPlaceholderAtTheCaretNumbersTheBox) {
  xt::boxid box = textBox("Dear ,");
  xt::StoryRef story = xt::storyOfBox(box);
  xt::xtSetCurBox(box);
  // Equal start and end make a caret, here behind "Dear " and before the comma.
  xt::setStorySelection(story, 5, 5);
  insertPlaceholder(selectedText(), "City", false);
  EXPECT_EQ(textOf(story), "Dear <<City>>,");
  std::int32_t start = 0, end = 0;
  xt::storySelection(story, start, end);
  // "<<City>>" has 8 characters, so the caret moves from 5 to 13. The next insertion relies on
  // this and lands right behind the first without a new selection.
  EXPECT_EQ(start, 13);
  EXPECT_EQ(end, 13);
  // A box without a number gets 1 when its first placeholder is inserted.
  EXPECT_EQ(frameNumberForFrame(box), 1);

  insertPlaceholder(selectedText(), "Name", true);
  // Passing true adds a space inside the brackets, after the name.
  EXPECT_EQ(textOf(story), "Dear <<City>><<Name >>,");

  xt::boxid numbered = textBox("");
  setFrameNumberForFrame(numbered, 3);
  xt::xtSetCurBox(numbered);
  insertPlaceholder(selectedText(), "City", false);
  EXPECT_EQ(textOf(xt::storyOfBox(numbered)), "<<City>>");
  // A number that is already set survives the insertion.
  EXPECT_EQ(frameNumberForFrame(numbered), 3);

  // No selection: nothing happens.
  insertPlaceholder(TextSelection{}, "City", false);
}

TEST_F(StoryMerge, SetPlaceholderTagsPictureBoxesAndEmptyBoxesForBackgrounds) {
  xt::boxid empty = makeBox(xt::kContentNone);
  xt::boxid picture = makeBox(xt::kContentPicture);
  xt::boxid text = textBox("x");
  setFrameNumberForFrame(picture, 4);

  xt::selectBoxes({empty, picture, text});
  // An ordinary column goes only to the picture box. The empty box and the text box are selected
  // too but must stay untagged.
  setPlaceholder(doc, "Photo");
  EXPECT_EQ(colNameForFrame(empty), "");
  EXPECT_EQ(frameNumberForFrame(empty), 0);
  EXPECT_EQ(colNameForFrame(picture), "Photo");
  EXPECT_EQ(frameNumberForFrame(picture), 4);
  EXPECT_EQ(colNameForFrame(text), "");

  // This column name also reaches the empty box, which gets number 1. The picture box swaps its
  // old column for the new one, and the text box is still passed over.
  setPlaceholder(doc, "BGColor");
  EXPECT_EQ(colNameForFrame(empty), "BGColor");
  EXPECT_EQ(frameNumberForFrame(empty), 1);
  EXPECT_EQ(colNameForFrame(picture), "BGColor");
  EXPECT_EQ(colNameForFrame(text), "");
  EXPECT_EQ(frameNumberForFrame(text), 0);
}

TEST_F(StoryMerge, DetachedStoriesAndCopies) {
  xt::StoryRef a = createStory(doc);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(xt::getStoryLen(a), 0);
  // The cast selects the overload for a story collection; the call after it goes to the one for a
  // document. Both answer null when there is nothing to create the story in.
  EXPECT_EQ(createStory(static_cast<xt::StoryCollectionRef>(nullptr)), nullptr);
  xt::DocRef noDoc = 4711;
  EXPECT_EQ(createStory(noDoc), nullptr);

  xt::CharAttrs bold;
  bold.typeStyle = xt::kStyleBold;
  xt::insertStoryCharsWithAttrs(a, 0, u"source", bold);
  // The target starts out longer than the source, so any old text left behind by the copy would
  // show up at the end.
  xt::StoryRef b = storyWith("old text that is longer");
  copyStory(a, b);
  EXPECT_EQ(textOf(b), "source");
  EXPECT_EQ(xt::charAttrsAt(b, 0).typeStyle, xt::kStyleBold);
  deleteStory(a);
  EXPECT_FALSE(xt::storyExists(a));
  // Deleting a null story must be harmless.
  deleteStory(nullptr);
}

TEST_F(StoryMerge, OversetFollowsTheLastLineRecord) {
  EXPECT_FALSE(isOverset(nullptr));
  xt::boxid fits = textBox("short");
  EXPECT_FALSE(isOverset(fits));
  xt::boxid picture = makeBox(xt::kContentPicture);
  EXPECT_TRUE(isOverset(picture));  // the host lays out no line for it
  // This box is 20 high and 70 wide, far too small for the 40 lines added below.
  xt::boxid small = makeBox(xt::kContentText, 50, 50, 70, 120);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a line of text that cannot fit\r";
  xt::insertStoryChars(xt::storyOfBox(small), 0, utf16FromUTF8(text));
  EXPECT_TRUE(isOverset(small));
}

}  // namespace
