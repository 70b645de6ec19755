/*
 * Exercises the filling of boxes from records: which record a box shows, what value its column
 * gives it, and how text, pictures, colours, codes and OMR numbers follow. The fixture resets the
 * host and holds one ActionData, on which a test sets rows, start, step and copies. Then it either
 * collects the boxes and refills them copy by copy, as an export does, or calls a fill function on
 * them directly. Collecting has to come before the first refill, since it gathers the boxes,
 * stories and template pictures that the refills work from. Tests that collect text boxes end by
 * deleting the collected stories.
 */
#include "merge/FrameFill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/Adapter.h"
#include "merge/ActionData.h"
#include "merge/MyTextModel.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "support/Desktop.h"
#include "support/Files.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = BREVORA_TEST_DIR "/fixtures";
const std::string kRed = kFixtures + "/red.png";
const std::string kBlue = kFixtures + "/blue.png";

class FrameFillTest : public ::testing::Test {
 protected:
  // Process id and test name go into the folder name, so tests running at the same time in
  // separate processes do not share files. Pointing TMPDIR there makes the code under test put its
  // own temporary files in it as well.
  void SetUp() override {
    xt::resetHost();
    xt::newProject();
    doc = xt::xtGetCurDocRef();
    tmp = fs::temp_directory_path() /
          ("brevora-framefill-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has changed the variable.
    const char* old = std::getenv("TMPDIR");
    oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The rule results are global to the process. An empty table keeps the rules of one test from
    // supplying values in the next.
    sRuleResults = std::make_shared<const RuleResults>();
  }
  // A variable that was not set before is removed again, not set to an empty text, since programs
  // can tell the two apart.
  void TearDown() override {
    if (oldTmp)
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(tmp);
    xt::resetHost();
  }

  // Frame number 0 or an empty column name leaves that mark off the box, which is how tests make
  // boxes that a merge should pass over.
  boxid addBox(std::int16_t kind, int frameNumber, const std::string& column = {}) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc, kind, 5);
    // The order is top, left, bottom, right, so the box is 100 points high and 200 wide.
    xt::setBoxSpecBounds(spec,
                         {xt::toFixed(10), xt::toFixed(10), xt::toFixed(110), xt::toFixed(210)});
    boxid box = xt::createBox(spec, 1);
    xt::disposeBoxSpec(spec);
    if (frameNumber) setFrameNumberForFrame(box, frameNumber);
    if (!column.empty()) setColNameForFrame(box, column);
    return box;
  }
  boxid addTextBox(int frameNumber, const std::string& text) {
    boxid box = addBox(xt::kContentText, frameNumber);
    xt::insertStoryChars(storyForFrame(box), 0, utf16FromUTF8(text));
    return box;
  }
  static std::string textOf(boxid box) { return utf8FromUTF16(xt::storyText(storyForFrame(box))); }

  // Replaces the rows alone; start, step, copies and whatever was collected stay as they are.
  void setRows(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    ad.rows.clear();
    for (const auto& r : rows) ad.rows.push_back(RowMapping::withEntries(r));
  }
  // Collects the document's boxes as the PDF export does.
  void collect() {
    ad.storyCollection = xt::storyCollectionForDoc(doc);
    EnumBoxes(doc, collectExportBox, &ad);
  }
  // Sets copiesDone and the refilled copy to the same number. Copies may be shown in any order,
  // also backwards, which the tests use to prove that nothing is left over from the copy before.
  void refill(int copy) {
    ad.copiesDone = copy;
    refillCopy(ad, copy);
  }
  // A collected story has two host stories behind it, the saved template and a work copy. Both are
  // deleted, and the list is emptied so that no deleted story can be reached through it.
  void releaseStories() {
    for (const MyStory& s : ad.stories) {
      deleteStory(s.saved);
      deleteStory(s.work);
    }
    ad.stories.clear();
  }

  DocRef doc = -1;
  ActionData ad;
  fs::path tmp;
  std::optional<std::string> oldTmp;
};

}  // namespace

// Normally the index is start - 1 + copy * step + frame - 1: start 5, step 4, copy 2, frame 4 give
// 4 + 8 + 3 = 15. With cut and stack at step 1 it is start - 1 + (frame - 1) * copies + copy:
// frame 3 on copy 1 of 3 gives 6 + 1 = 7.
TEST(RecordIndex, FollowsStartStepCutAndStackAndCopy) {
  struct Case {
    int startNr, offset;
    bool cut;
    int copies, frame, copy;
    std::int64_t index;
  } cases[] = {
      // Boxes 1-4, step 4: copy 2 shows records 9-12, from start 5 records 13-16.
      {1, 4, false, 3, 1, 2, 8},
      {1, 4, false, 3, 4, 2, 11},
      {5, 4, false, 3, 1, 2, 12},
      {5, 4, false, 3, 4, 2, 15},
      {1, 4, false, 3, 1, 0, 0},
      // Cut and stack, 3 copies, step 1: 1,4,7,10 / 2,5,8,11 / 3,6,9,12.
      {1, 1, true, 3, 1, 0, 0},
      {1, 1, true, 3, 2, 0, 3},
      {1, 1, true, 3, 4, 0, 9},
      {1, 1, true, 3, 1, 1, 1},
      {1, 1, true, 3, 3, 1, 7},
      {1, 1, true, 3, 4, 2, 11},
      // A range from 0 (or below) gives indexes below 0: no record.
      {0, 4, false, 3, 1, 0, -1},
      {-3, 4, false, 3, 2, 0, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.startNr << " step " << c.offset << " cut "
                                    << c.cut << " frame " << c.frame << " copy " << c.copy);
    ActionData ad;
    ad.startNr = c.startNr;
    ad.offset = c.offset;
    ad.cutAndStaple = c.cut;
    // The number of copies is the height of a stack, so it counts in the cut and stack cases,
    // where the next frame starts that many records further on.
    ad.copies = c.copies;
    EXPECT_EQ(recordIndexForFrame(ad, c.frame, c.copy), c.index);
  }
}

TEST(ColumnValue, RowFirstThenRuleAndNothingOutsideTheRows) {
  ActionData ad;
  // The first row has an empty Photo and the second has none at all; the rule has to step in for
  // both.
  ad.rows = {RowMapping::withEntries({{"Name", "Ann"}, {"Photo", ""}}),
             RowMapping::withEntries({{"Name", ""}})};
  // A column's rule results are a list by record index, and a record's result is itself a list of
  // strings. Its first string is the value, so "Bold" must not show up in an answer.
  auto rules = std::make_shared<RuleResults>();
  (*rules)["Photo"] = {{"rule0.png", "Bold"}, {"rule1.png"}};
  (*rules)["Name"] = {{"ruleAnn"}, {""}};
  ad.rules = rules;
  struct Case {
    std::string column;
    std::int64_t index;
    std::optional<std::string> value;
  } cases[] = {
      {"Name", 0, "Ann"},          // the row wins over a rule of the same name
      {"Photo", 0, "rule0.png"},   // empty value: the rule's first string
      {"Photo", 1, "rule1.png"},   // absent value: the rule
      {"Name", 1, std::nullopt},   // empty row value and empty rule value
      {"Other", 0, std::nullopt},  // no such column, no such rule
      {"Name", -1, std::nullopt},  // no record before the first
      {"Photo", 2, std::nullopt},  // nor past the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + std::to_string(c.index));
    EXPECT_EQ(columnValueForRecord(ad, c.column, c.index), c.value);
  }
}

// The result is percent / 100 * 65536 with the fraction cut off: 50 gives 32768, which is 0x8000.
TEST(PercentToFixed, TruncatesSixteenSixteen) {
  EXPECT_EQ(percentToFixed(50), 0x8000);
  EXPECT_EQ(percentToFixed(100), 0x10000);
  EXPECT_EQ(percentToFixed(0), 0);
  EXPECT_EQ(percentToFixed(33.3333), 21845);  // 21845.33 truncated
  // This is far beyond what Fixed can hold, so the result stops at the largest value instead of
  // overflowing.
  EXPECT_EQ(percentToFixed(1e12), std::numeric_limits<xt::Fixed>::max());
}

TEST_F(FrameFillTest, ColourValuesNameShadeAndOpacity) {
  xt::ColourListRef colours = xt::colourListForDoc(doc);
  const std::int16_t red = xt::colourIdForName(colours, u"Red");
  const std::int16_t blue = xt::colourIdForName(colours, u"Blue");
  ad.hColors = colours;
  // A value is split at "#" into name, shade and opacity. A piece that is left out keeps what the
  // box has, while a piece that is there but holds no number sets 0: "Red#12.5" keeps the opacity,
  // "Red#x#" clears both.
  struct Case {
    std::string value;
    std::int16_t colour;
    xt::Fixed shade, opacity;
  } cases[] = {
      {"Red#50#100", red, 0x8000, 0x10000},
      {"Red", red, 0x4000, 0x4000},              // only the colour changes
      {"Red#12.5", red, 0x2000, 0x4000},         // a decimal shade
      {"Red#x#", red, 0, 0},                     // pieces without a number count as 0
      {"Crimson#50#100", blue, 0x4000, 0x4000},  // unknown colour: nothing changes
      {"", blue, 0x4000, 0x4000},                // no value: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    boxid box = addBox(xt::kContentNone, 1, "BG");
    // The box starts as blue with shade and opacity at 25 percent. None of the values asks for
    // these, so an attribute that was left alone can be told from one that was set.
    xt::setBoxColour(box, blue);
    xt::setBoxShade(box, 0x4000);
    xt::setBoxOpacity(box, 0x4000);
    setRows({{{"BG", c.value}}});
    fillColorBox(box, ad, 0);
    QColorRec rec = fillColorForBox(box);
    EXPECT_EQ(rec.colorId, c.colour);
    EXPECT_EQ(rec.shade, c.shade);
    EXPECT_EQ(rec.opacity, c.opacity);
  }
}

TEST_F(FrameFillTest, ExportRefillShowsEachRecordOrTheTemplate) {
  // One slot per copy; record 1 has every value, record 2 none, copy 2 has
  // no record at all.
  xt::ColourListRef colours = xt::colourListForDoc(doc);
  const std::int16_t red = xt::colourIdForName(colours, u"Red");
  const std::int16_t blue = xt::colourIdForName(colours, u"Blue");
  boxid text = addTextBox(1, "No. <<Ticket>>");
  boxid photo = addBox(xt::kContentPicture, 1, "Photo");
  ASSERT_EQ(placeImageInFrame(photo, kRed, 0), 0);
  boxid empty = addBox(xt::kContentPicture, 1, "Photo");  // no template picture
  boxid colour = addBox(xt::kContentNone, 1, "BG");
  xt::setBoxColour(colour, blue);
  boxid omr = addBox(xt::kContentPicture, 1, "Photo");
  // The 9 is just a starting number. The box also has the Photo column, yet what the refills are
  // checked to change on it is this number, which becomes the record index plus 1.
  setOmrNumberForFrame(omr, 9);
  setRows({{{"Ticket", "1"}, {"Photo", kBlue}, {"BG", "Red#50#100"}},
           {{"Ticket", "2"}, {"Photo", ""}, {"BG", ""}}});
  ad.startNr = 1;
  // With start 1, step 1 and one slot, copy n shows index n, so copy 2 asks for index 2 and finds
  // just two rows.
  ad.offset = 1;
  ad.copies = 3;
  ad.hColors = colours;
  collect();
  ASSERT_EQ(ad.stories.size(), 1u);
  // The OMR box is collected among the picture boxes, next to the two that show photos.
  ASSERT_EQ(ad.pictureFrames.size(), 3u);
  ASSERT_EQ(ad.noneFrames.size(), 1u);

  refill(0);
  EXPECT_EQ(textOf(text), "No. 1");
  EXPECT_EQ(xt::picturePath(photo), kBlue);
  EXPECT_EQ(xt::picturePath(empty), kBlue);
  EXPECT_EQ(fillColorForBox(colour).colorId, red);
  EXPECT_EQ(fillColorForBox(colour).shade, 0x8000);
  EXPECT_EQ(omrNumberForFrame(omr), 1);

  // No picture and no colour in the record: the template's, not record 1's.
  refill(1);
  EXPECT_EQ(textOf(text), "No. 2");
  EXPECT_EQ(xt::picturePath(photo), kRed);
  // The fit comes back together with the template's picture, not just the path.
  EXPECT_EQ(xt::pictureFit(photo), 2);
  EXPECT_EQ(xt::picturePath(empty), "");
  EXPECT_EQ(fillColorForBox(colour).colorId, blue);
  // The template's shade was not set above, so full shade here means that the 50 percent of record
  // 1 has been undone.
  EXPECT_EQ(fillColorForBox(colour).shade, xt::kFixedOne);
  EXPECT_EQ(omrNumberForFrame(omr), 2);

  // No record: the text prints empty (the box stays), pictures and colour
  // show the template, the OMR box still counts on.
  refill(0);
  // Copy 0 was shown just before, so the boxes hold the values of record 1 and this refill has to
  // replace them itself.
  refill(2);
  EXPECT_EQ(textOf(text), "");
  EXPECT_NE(storyForFrame(text), nullptr);
  EXPECT_EQ(xt::picturePath(photo), kRed);
  EXPECT_EQ(xt::picturePath(empty), "");
  EXPECT_EQ(fillColorForBox(colour).colorId, blue);
  EXPECT_EQ(omrNumberForFrame(omr), 3);

  // Every copy starts from the template, never from the previous copy.
  refill(1);
  // The story was empty after copy 2, so the placeholder had to come back from the saved story.
  EXPECT_EQ(textOf(text), "No. 2");
  releaseStories();
}

TEST_F(FrameFillTest, ARangeFromZeroReadsNothingBeforeTheFirstRecord) {
  boxid text = addTextBox(1, "No. <<Ticket>>");
  boxid photo = addBox(xt::kContentPicture, 1, "Photo");
  ASSERT_EQ(placeImageInFrame(photo, kRed, 0), 0);
  boxid omr = addBox(xt::kContentPicture, 1, "Photo");
  setOmrNumberForFrame(omr, 9);
  setRows({{{"Ticket", "1"}, {"Photo", kBlue}}});
  ad.startNr = 0;  // frame 1 on copy 0 is index -1
  ad.offset = 1;
  ad.copies = 2;
  collect();
  refill(0);
  EXPECT_EQ(textOf(text), "");
  EXPECT_EQ(xt::picturePath(photo), kRed);
  // Index -1 plus 1 would make the number 0, so a copy before the first record leaves the number
  // as it was.
  EXPECT_EQ(omrNumberForFrame(omr), 9);  // still an OMR box
  // Copy 1 is index -1 + 1 = 0, the first record, so the merge goes on normally after the empty
  // copy.
  refill(1);
  EXPECT_EQ(textOf(text), "No. 1");
  EXPECT_EQ(xt::picturePath(photo), kBlue);
  EXPECT_EQ(omrNumberForFrame(omr), 1);
  releaseStories();
}

TEST_F(FrameFillTest, MissingPicturesReportTheFirstAndShowTheTemplate) {
  boxid a = addBox(xt::kContentPicture, 1, "Photo");
  ASSERT_EQ(placeImageInFrame(a, kRed, 0), 0);
  boxid b = addBox(xt::kContentPicture, 2, "Photo");
  // A file the host cannot draw counts as missing, as a file that is not there.
  { std::ofstream(tmp / "text.png") << "not a picture\n"; }
  // With two slots and step 2, copy 0 shows rows 1 and 2 and copy 1 shows rows 3 and 4: box a then
  // gets text.png and box b gone2.png.
  setRows({{{"Photo", kBlue}},
           {{"Photo", kBlue}},
           {{"Photo", (tmp / "text.png").string()}},
           {{"Photo", (tmp / "gone2.png").string()}}});
  ad.startNr = 1;
  ad.offset = 2;
  ad.copies = 2;
  // 1 asks for a report. The first missing picture turns it into 2 and notes path and page; later
  // ones must not overwrite them.
  ad.missingImgAction = 1;
  collect();
  refill(0);
  EXPECT_EQ(ad.missingImgAction, 1);
  EXPECT_EQ(xt::picturePath(b), kBlue);
  refill(1);  // both pictures of copy 1 are missing: only the first is reported
  EXPECT_EQ(ad.missingImgAction, 2);
  EXPECT_EQ(ad.missingPath, (tmp / "text.png").string());
  EXPECT_EQ(ad.missingPathPgNum, 1);
  EXPECT_EQ(xt::picturePath(a), kRed);
  // Box b has no template picture, so it ends up empty instead of keeping the blue one from copy
  // 0.
  EXPECT_EQ(xt::picturePath(b), "");
}

TEST_F(FrameFillTest, QRCodesComeFromQrencodeAndValuesAreNeverOptions) {
  auto qrencode = findProgram("qrencode");
  ASSERT_TRUE(qrencode) << "qrencode is installed by scripts/install-deps";
  // zbarimg may be absent. The decoding check is then left out, while the comparison with
  // qrencode's own picture still runs.
  auto zbarimg = findProgram("zbarimg");
  for (std::string value : {std::string("Ticket 0042"), std::string("-o /etc/passwd"),
                            std::string("--help"), std::string("-")}) {
    SCOPED_TRACE(value);
    boxid box = addBox(xt::kContentPicture, 1, "QRCode");
    // The value is in the fifth row, number 4 counted from 0, and that number ends the file name.
    setRows({{}, {}, {}, {}, {{"QRCode", value}}});
    std::string png = (fs::path(pictureCodeFolder()) / "QRCode_4.png").string();
    std::ofstream(png) << "old";  // a file of an earlier run is replaced
    fillPictureBox(box, ad, 4);
    ASSERT_TRUE(pathIsFile(png));
    EXPECT_EQ(xt::picturePath(box), png);

    // The same picture qrencode makes of the text, pixel size included.
    std::string reference = (tmp / "reference.png").string();
    // "--" ends the options, so a text with a leading dash is encoded, not obeyed. Both files come
    // from the same program and the same text, which is why their bytes can be compared.
    ASSERT_EQ(runProgram(*qrencode, {"-o", reference, "--", value}), 0);
    EXPECT_EQ(dataWithContentsOfFile(png), dataWithContentsOfFile(reference));
    xt::PictureViewInfo info;
    ASSERT_TRUE(xt::pictureViewInfo(xt::pictureView(box), info));
    EXPECT_GT(info.pixelWidth, 20);
    EXPECT_EQ(info.pixelWidth, info.pixelHeight);

    if (zbarimg) {
      std::string out = (tmp / "decoded.txt").string();
      std::string cmd = "'" + *zbarimg + "' --raw -q '" + png + "' > '" + out + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      // zbarimg ends its output with a line break that is not part of the code's text.
      std::string decoded = dataWithContentsOfFile(out).value_or("");
      while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
      EXPECT_EQ(decoded, value);
    }
  }
  EXPECT_FALSE(pathExists((tmp / "-o").string()));
}

TEST_F(FrameFillTest, AQRColumnNameCannotLeaveTheTemporaryFolder) {
  boxid box = addBox(xt::kContentPicture, 1, "QR/../x");
  setRows({{{"QR/../x", "text"}}});
  fillPictureBox(box, ad, 0);
  // The folder is in the process's own folder, in the temporary folder.
  const fs::path codes = pictureCodeFolder();
  EXPECT_EQ(codes.parent_path(), privateTemporaryFolder());
  EXPECT_EQ(codes.parent_path().parent_path(), tmp);
  // The owner may read, write and enter, and nobody else may do anything. The mask leaves special
  // bits such as setgid out of the comparison.
  EXPECT_EQ(fs::status(codes).permissions() & fs::perms::all, fs::perms::owner_all);
  // The slashes of the column name become underscores while the dots stay, so "QR/../x" is one
  // file name and not a path with a step upwards.
  EXPECT_EQ(xt::picturePath(box), (codes / "QR_.._x_0.png").string());
}

TEST_F(FrameFillTest, BarcodeColumnsGiveSvgPicturesAndRefusedValuesAreMissingPictures) {
  // The valid EAN8 and ITF14 values come without a check digit, and the refused ones add a wrong
  // one: 1234567 weighted 3, 1, 3 and so on sums to 60, so its digit is 0, not 1. The refused
  // values of the last three kinds are longer than their largest symbol can hold.
  struct Case {
    std::string column, valid, invalid;
  } cases[] = {
      {"EAN13", "4006381333931", "4006381333932"},  // wrong check digit
      {"EAN13 no check", "400638133393", "40063813339"},
      {"EAN8", "1234567", "12345671"},
      {"UPCA", "036000291452", "03600029145x"},
      {"Code128", "Brevora-128", "\xE6\x97\xA5\xE6\x9C\xAC"},  // not Latin-1
      {"Code39", "CODE-39", "a_b"},
      {"ITF14", "1234567890123", "12345678901232"},
      {"DataMatrix", "Gr\xC3\xBC\xC3\x9F", std::string(4000, 'A')},
      {"PDF417", "PDF 417", std::string(3000, '7')},
      {"Aztec", "Aztec", std::string(5000, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    boxid box = addBox(xt::kContentPicture, 1, c.column);
    ASSERT_EQ(placeImageInFrame(box, kRed, 0), 0);
    // Notes red.png as the template picture, which the refused value has to bring back. The rows
    // may be set afterwards.
    collect();
    setRows({{{c.column, c.valid}}, {{c.column, c.invalid}}});
    ad.missingImgAction = 1;
    const std::string svg = (fs::path(pictureCodeFolder()) / (c.column + "_0.svg")).string();
    fillPictureBox(box, ad, 0);
    ASSERT_TRUE(pathIsFile(svg));
    EXPECT_EQ(xt::picturePath(box), svg);
    EXPECT_NE(dataWithContentsOfFile(svg).value_or("").find("<svg"), std::string::npos);
    EXPECT_EQ(ad.missingImgAction, 1);

    std::string why;
    // A refused value still gives a path, but no file is written there. Filling the box therefore
    // meets an ordinary missing picture and reports that path, and the reason is found in the
    // extra text.
    EXPECT_FALSE(pathExists(makePictureCode(c.column, 1, c.invalid, &why)));
    EXPECT_FALSE(why.empty());
    fillPictureBox(box, ad, 1);  // the box shows its template again, the value is reported
    EXPECT_EQ(xt::picturePath(box), kRed);
    EXPECT_EQ(ad.missingImgAction, 2);
    EXPECT_EQ(ad.missingPath, (fs::path(pictureCodeFolder()) / (c.column + "_1.svg")).string());
    // The boxes of earlier rounds stay in the document, so the next collect finds them again;
    // without the clearing they would be listed twice.
    ad.pictureFrames.clear();
    ad.templatePictures.clear();
  }
  // Only the listed kinds, case-sensitive; QR columns stay with qrencode.
  EXPECT_FALSE(isPictureCodeColumn("ean13"));
  EXPECT_FALSE(isPictureCodeColumn("Photo"));
  EXPECT_TRUE(isPictureCodeColumn("QRCode"));
  // For a column that is no code, the value passes through unchanged as the picture's path.
  EXPECT_EQ(makePictureCode("Photo", 0, "a.png"), "a.png");
}

TEST_F(FrameFillTest, DocumentCopyFillsOnceAndClearsTheFrameNumber) {
  xt::ColourListRef colours = xt::colourListForDoc(doc);
  boxid text = addTextBox(1, "No. <<Ticket>>");
  boxid late = addTextBox(2, "No. <<Ticket>>");
  boxid photo = addBox(xt::kContentPicture, 2, "Photo");
  ASSERT_EQ(placeImageInFrame(photo, kRed, 0), 0);
  boxid colour = addBox(xt::kContentNone, 1, "BG");
  boxid omr = addBox(xt::kContentNone, 2);
  setOmrNumberForFrame(omr, 5);
  boxid plain = addTextBox(0, "<<Ticket>>");
  setRows({{{"Ticket", "7"}, {"BG", "Red"}}});
  ad.startNr = 1;
  ad.offset = 2;
  ad.copies = 1;
  EnumBoxes(doc, fillBoxForCopy, &ad);  // no colour list: the box's document's
  EXPECT_EQ(textOf(text), "No. 7");
  EXPECT_EQ(textOf(late), "");  // slot 2 has no record
  EXPECT_EQ(xt::picturePath(photo), kRed);
  EXPECT_EQ(fillColorForBox(colour).colorId, xt::colourIdForName(colours, u"Red"));
  // The OMR number follows the slot even without a record: slot 2 of the first copy is record
  // number 2.
  EXPECT_EQ(omrNumberForFrame(omr), 2);
  EXPECT_EQ(textOf(plain), "<<Ticket>>");
  // With the number gone a box counts as static, so another pass over the document would not fill
  // it again.
  for (boxid b : {text, late, photo, colour, omr}) EXPECT_EQ(frameNumberForFrame(b), 0);
}

TEST_F(FrameFillTest, StaticAndVariableBoxesAndTheirPrinting) {
  boxid merge = addBox(xt::kContentText, 1);
  boxid still = addBox(xt::kContentText, 0);
  boxid hidden = addBox(xt::kContentText, 2);
  // This box was already kept from printing, so it belongs in neither list. Switching the variable
  // boxes off and on again must not make it print.
  xt::setBoxSuppressPrint(hidden, true);
  std::vector<std::uint64_t> variable, fixed;
  EnumBoxes(doc, collectVariableBox, &variable);
  EnumBoxes(doc, collectStaticBox, &fixed);
  EXPECT_EQ(variable, std::vector<std::uint64_t>{xt::boxHandleNumber(merge)});
  EXPECT_EQ(fixed, std::vector<std::uint64_t>{xt::boxHandleNumber(still)});
  setPrintingForFrames(doc, variable, false);
  EXPECT_FALSE(getPrintingForFrame(merge));
  setPrintingForFrames(doc, variable, true);
  EXPECT_TRUE(getPrintingForFrame(merge));
  EXPECT_FALSE(getPrintingForFrame(hidden));
}

TEST_F(FrameFillTest, AChainIsCollectedOnceThroughItsFirstBox) {
  boxid first = addTextBox(1, "<<Ticket>>");
  // The chain's boxes carry the numbers 1, 1 and 2. The story is listed with the number of its
  // first box, and the other two must not add entries, or the same text would be merged more than
  // once.
  boxid second = addBox(xt::kContentText, 1);
  boxid third = addBox(xt::kContentText, 2);
  ASSERT_EQ(xt::changeTextChain(first, second, xt::kChainLink), 0);
  ASSERT_EQ(xt::changeTextChain(second, third, xt::kChainLink), 0);
  addBox(xt::kContentPicture, 1);  // no column: not collected
  addBox(xt::kContentText, 0);     // no frame number
  collect();
  ASSERT_EQ(ad.stories.size(), 1u);
  EXPECT_EQ(ad.stories[0].box, first);
  EXPECT_EQ(ad.stories[0].frameNumber, 1);
  EXPECT_TRUE(ad.pictureFrames.empty());
  releaseStories();
}
