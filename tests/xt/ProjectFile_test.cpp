// Project files: round trips, atomic saving, and refusal of malformed or hostile files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xt/XT.h"

using namespace xt;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHost();
    dir = fs::path(BREVORA_BINARY_DIR) / "tests" / "xt" / "work" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { resetHost(); }
  fs::path dir;
};

std::vector<std::uint8_t> allBytes() {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(std::uint8_t(i));
  v.push_back(0);
  v.push_back(0);
  return v;
}

// A project that uses every part of the model.
ProjectRef richProject(const fs::path& dir) {
  DocumentSetup setup;
  setup.facingPages = true;
  setup.pageCount = 3;
  ProjectRef p = newProject(setup);
  DocRef doc = xtGetCurDocRef();
  StyleSheetsRef sheets = styleSheetsForDoc(doc);
  CharAttrs bold;
  bold.typeStyle = kStyleBold;
  bold.font = fontIdForName(u"DejaVu Serif");
  std::int32_t boldId = addCharStyleSheet(sheets, u"Bold", bold);
  addColour(colourListForDoc(doc), u"Brand", 0.1, 0.4, 0.55);
  {
    ColourInfo c;
    c.name = u"Process Teal";
    c.model = ColourModel::kCMYK;
    c.cyan = 88, c.magenta = 35, c.yellow = 20, c.black = 15;
    rgbForCMYK(c.cyan, c.magenta, c.yellow, c.black, &c.red);
    defineColour(colourListForDoc(doc), c);
    c.name = u"Gold & <Foil>";
    c.model = ColourModel::kSpot;
    c.alternate = SpotAlternate::kLab;
    c.labL = 75.5, c.labA = 4, c.labB = -60.25;
    defineColour(colourListForDoc(doc), c);
  }
  setSlugData(slugsForDoc(doc), fourCC("cDIC"),
              {'<', 'B', 'r', 'e', 'v', 'o', 'r', 'a', '/', '>', 0});
  setSlugData(slugsForDoc(doc), 0x00FF0102, allBytes());

  auto box = [&](std::int16_t kind, double left, double top, std::int16_t spread) {
    BoxSpecRef spec = newBoxSpec(doc, kind, 5);
    setBoxSpecBounds(spec,
                     {toFixed(top), toFixed(left), toFixed(top + 100.5), toFixed(left + 150.25)});
    boxid b = createBox(spec, spread);
    disposeBoxSpec(spec);
    return b;
  };
  boxid t1 = box(kContentText, 36.1, 40, 1);
  boxid t2 = box(kContentText, 36, 400, 1);
  StoryRef s = storyOfBox(t1);
  insertStoryChars(
      s, 0, u"Dear <<Name>>,\r  indented & <escaped> \"text\"\rtab\there \u00e9\u20ac \U0001F600");
  insertStoryChars(s, 3, std::u16string(1, char16_t(0xD800)));  // a lone surrogate survives too
  insertStoryChars(s, 5, u"\v\n");
  bold.styleSheetId = boldId;
  applyCharAttrs(s, 0, 4, bold);
  changeTextChain(t1, t2, kChainLink);
  setStorySelection(s, 2, 6);
  boxid anchored = anchorNewBox(s, 10, kContentPicture, toFixed(20), toFixed(30));
  setSlugData(slugsForBox(anchored), fourCC("cDIC"), {'<', 'a', '/', '>', 0});
  boxid pic = box(kContentPicture, 300, 36, 2);
  fs::copy_file(fs::path(BREVORA_SOURCE_DIR) / "examples/letter/logo.png", dir / "logo.png",
                fs::copy_options::overwrite_existing);
  XReadStreamRef in = openFileForReading((dir / "logo.png").string());
  importPicture(pic, in, 64);
  closeReadStream(in);
  setPictureFit(pic, 2, 1);
  setPicturePage(pic, 3);
  resetPictureView(pictureView(pic), 0);
  boxid colour = box(kContentNone, 10, 10, 2);
  QColorRec c;
  c.colorId = 7;
  c.shade = 0x8000;
  c.opacity = 0x4000;
  c.reserved[3] = 0xAB;
  setBoxBackground(colour, c);
  setBoxSuppressPrint(colour, true);
  setBoxLocked(colour, true);
  setBoxName(colour, u"Colour box");
  setSlugData(slugsForBox(colour), fourCC("cDIC"), allBytes());
  boxid g1 = box(kContentNone, 10, 500, 2);
  boxid g2 = box(kContentText, 200, 500, 2);
  insertStoryChars(storyOfBox(g2), 0, u"in a group");
  groupBoxes({g1, g2});
  StoryRef detached = newStory(storyCollectionForDoc(doc));
  insertStoryChars(detached, 0, u"kept aside");
  setViewScale(doc, 1.5f);
  OutputStyleRef pdf =
      addOutputStyle(u"Proof", OutputKind::kPDF,
                     "<PDFSettings><PageOptions><IncludeBlankPages>0</IncludeBlankPages>"
                     "</PageOptions><Quality>high &amp; fine</Quality></PDFSettings>");
  EXPECT_TRUE(pdf);
  return p;
}

TEST_F(ProjectFiles, RoundTripKeepsEverythingByteForByte) {
  ProjectRef p = richProject(dir);
  std::string path = (dir / "Rich.qxp").string();
  ASSERT_EQ(saveProjectAs(p, path), kNoErr) << lastProjectError();
  std::string first = readAll(path);
  std::u16string name;
  projectName(p, name);
  EXPECT_EQ(name, u"Rich.qxp");

  resetHost();
  ASSERT_EQ(openProjectFile(path, 30), kNoErr) << lastProjectError();
  DocRef doc = xtGetCurDocRef();
  ASSERT_NE(doc, kNoDoc);
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(getSlugData(slugsForDoc(doc), 0x00FF0102, bytes), kNoErr);
  EXPECT_EQ(bytes, allBytes());
  EXPECT_EQ(pageCount(doc), 3);
  EXPECT_EQ(spreadCount(doc), 2);
  boxid first1 = firstBoxOfSpread(doc, 1);
  EXPECT_EQ(storyText(storyOfBox(first1)).substr(0, 6), u"Dea\xD800r\v");
  EXPECT_EQ(anchoredBoxes(first1).size(), 1u);
  EXPECT_EQ(picturePath(boxesOfSpread(doc, 2)[0]), (dir / "logo.png").string());
  EXPECT_EQ(picturePage(boxesOfSpread(doc, 2)[0]), 3);
  EXPECT_TRUE(isBoxLocked(boxesOfSpread(doc, 2)[1]));
  EXPECT_FALSE(isBoxLocked(boxesOfSpread(doc, 2)[0]));
  // Defaults are left out: one locked box, one picture page.
  EXPECT_EQ(first.find("locked=\"0\""), std::string::npos);
  EXPECT_NE(first.find("locked=\"1\""), std::string::npos);
  EXPECT_EQ(first.find("page=\"1\""), std::string::npos);
  EXPECT_NE(first.find("page=\"3\""), std::string::npos);

  // The print colours come back with their model and values.
  ColourListRef colours = colourListForDoc(doc);
  auto teal = colourInfo(colours, colourIdForName(colours, u"Process Teal"));
  ASSERT_TRUE(teal);
  EXPECT_EQ(teal->model, ColourModel::kCMYK);
  EXPECT_EQ(teal->cyan, 88);
  EXPECT_EQ(teal->black, 15);
  auto gold = colourInfo(colours, colourIdForName(colours, u"Gold & <Foil>"));
  ASSERT_TRUE(gold);
  EXPECT_EQ(gold->model, ColourModel::kSpot);
  EXPECT_EQ(gold->alternate, SpotAlternate::kLab);
  EXPECT_EQ(gold->labB, -60.25);
  EXPECT_EQ(colourInfo(colours, 2)->model, ColourModel::kRGB);

  std::string again = (dir / "Again.qxp").string();
  ASSERT_EQ(saveProjectAs(currentProject(), again), kNoErr);
  EXPECT_EQ(readAll(again), first);
}

TEST_F(ProjectFiles, FailedSaveLeavesOldFileAndNoTemporary) {
  ProjectRef p = richProject(dir);
  std::string path = (dir / "Keep.qxp").string();
  ASSERT_EQ(saveProjectAs(p, path), kNoErr);
  std::string before = readAll(path);
  insertStoryChars(storyOfBox(firstBoxOfSpread(xtGetCurDocRef(), 1)), 0, u"changed ");
  // A file size limit makes the write fail part-way, for root too.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 200;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  HostErr err = saveProject(p);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(err, kErrIO);
  EXPECT_NE(lastProjectError().find("Keep.qxp"), std::string::npos);
  EXPECT_EQ(readAll(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(ProjectFiles, SaveIntoMissingFolderFailsCleanly) {
  ProjectRef p = newProject();
  EXPECT_EQ(saveProjectAs(p, (dir / "no" / "such" / "x.qxp").string()), kErrIO);
  std::u16string name;
  projectName(p, name);
  EXPECT_EQ(name, u"Project1");
  XFileInfoRef f = nullptr;
  EXPECT_EQ(projectFileInfo(p, f), kErrGeneric);
}

TEST_F(ProjectFiles, SaveCopyLeavesProjectAsItWas) {
  ProjectRef p = newProject();
  std::string copy = (dir / "Copy.qxp").string();
  ASSERT_EQ(saveProjectCopy(xtGetCurDocRef(), copy), kNoErr);
  XFileInfoRef f = nullptr;
  EXPECT_EQ(projectFileInfo(p, f), kErrGeneric);
  ASSERT_EQ(openProjectFile(copy, 30), kNoErr);
  EXPECT_EQ(projectCount(), 2);
  std::u16string name;
  projectName(currentProject(), name);
  EXPECT_EQ(name, u"Copy.qxp");
  ASSERT_EQ(projectFileInfo(currentProject(), f), kNoErr);
  EXPECT_EQ(fileInfoPath(f), copy);
  disposeFileInfo(f);
}

const char* kHead =
    "<?xml version=\"1.0\"?>\n<project version=\"1\">\n<layout pageWidth=\"595\" "
    "pageHeight=\"842\">\n";

std::string layoutWith(const std::string& body) {
  return std::string(kHead) + body + "</layout>\n</project>\n";
}

TEST_F(ProjectFiles, ColourModelsReadAsWrittenAndRGBAsBefore) {
  struct Case {
    const char* attrs;
    ColourModel model;
    double red, green, blue;  // as read (given, or from the CMYK or Lab values)
  } cases[] = {
      {"red=\"0.2\" green=\"0.4\" blue=\"0.6\"", ColourModel::kRGB, 0.2, 0.4, 0.6},
      {"model=\"rgb\" red=\"1\" green=\"0\" blue=\"0\"", ColourModel::kRGB, 1, 0, 0},
      {"model=\"cmyk\" cyan=\"100\" magenta=\"0\" yellow=\"0\" black=\"50\"", ColourModel::kCMYK, 0,
       0.5, 0.5},
      {"model=\"cmyk\" cyan=\"0\" magenta=\"0\" yellow=\"0\" black=\"100\" red=\"0.1\" "
       "green=\"0.1\" blue=\"0.1\"",
       ColourModel::kCMYK, 0.1, 0.1, 0.1},
      {"model=\"spot\" cyan=\"0\" magenta=\"100\" yellow=\"0\" black=\"0\"", ColourModel::kSpot, 1,
       0, 1},
      {"model=\"spot\" labL=\"100\" labA=\"0\" labB=\"0\"", ColourModel::kSpot, 1, 1, 1},
      {"model=\"registration\"", ColourModel::kRegistration, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    resetHost();
    const std::string path = (dir / "C.qxp").string();
    std::ofstream(path, std::ios::binary)
        << layoutWith(std::string("<colour id=\"20\" name=\"X\" ") + c.attrs + "/><spread/>");
    ASSERT_EQ(openProjectFile(path, 30), kNoErr) << lastProjectError();
    auto info = colourInfo(colourListForDoc(xtGetCurDocRef()), 20);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_NEAR(info->red, c.red, 1e-3);
    EXPECT_NEAR(info->green, c.green, 1e-3);
    EXPECT_NEAR(info->blue, c.blue, 1e-3);
  }
}

// `levels` elements nested in one another.
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<a>";
  for (int i = 0; i < levels; ++i) s += "</a>";
  return s;
}

TEST_F(ProjectFiles, HostileFilesAreRefusedWithLineAndReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* where;  // "line:column"
    const char* reason;
  } cases[] = {
      {"empty", "", "1:1", "not well-formed"},
      {"truncated", std::string(kHead) + "<spread><box id=\"1\" kind=\"none\" top=\"0\" left=\"0\"",
       "4:", "not well-formed"},
      {"unknown element", layoutWith("<spread><widget/></spread>"), "4:9",
       "unknown element <widget>"},
      {"unknown attribute", layoutWith("<spread colour=\"1\"/>"), "4:1",
       "unknown attribute 'colour'"},
      {"wrong number",
       layoutWith("<spread><box id=\"x1\" kind=\"none\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread>"),
       "4:9", "not an integer"},
      {"number out of range",
       layoutWith("<spread><box id=\"1\" kind=\"none\" top=\"0\" left=\"0\" bottom=\"99999\" "
                  "right=\"1\"/></spread>"),
       "4:9", "out of range"},
      {"picture page 0",
       layoutWith("<spread><box id=\"1\" kind=\"picture\" top=\"0\" left=\"0\" bottom=\"9\" "
                  "right=\"9\">\n<picture path=\"a.pdf\" page=\"0\"/></box></spread>"),
       "5:1", "out of range"},
      {"locked 2",
       layoutWith("<spread><box id=\"1\" kind=\"none\" locked=\"2\" top=\"0\" left=\"0\" "
                  "bottom=\"1\" right=\"1\"/></spread>"),
       "4:9", "out of range"},
      {"exponent",
       layoutWith("<spread><box id=\"1\" kind=\"none\" top=\"1e3\" left=\"0\" bottom=\"2\" "
                  "right=\"1\"/></spread>"),
       "4:9", "not a number"},
      {"missing id",
       layoutWith(
           "<spread><box kind=\"none\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "4:9", "missing attribute 'id'"},
      {"duplicate id",
       layoutWith("<spread>\n<box id=\"1\" kind=\"none\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/>\n<box id=\"1\" kind=\"none\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread>"),
       "6:1", "duplicate box id 1"},
      {"chain loops",
       layoutWith(
           "<story id=\"1\"/><spread>\n<box id=\"1\" kind=\"text\" story=\"1\" next=\"2\" "
           "top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/>\n<box id=\"2\" kind=\"text\" "
           "next=\"3\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/>\n<box id=\"3\" "
           "kind=\"text\" next=\"2\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "7:1", "linked from two boxes"},
      {"closed loop",
       layoutWith("<spread>\n<box id=\"1\" kind=\"text\" next=\"2\" top=\"0\" left=\"0\" "
                  "bottom=\"1\" right=\"1\"/>\n<box id=\"2\" kind=\"text\" next=\"1\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "5:1", "loops"},
      {"chain to nowhere",
       layoutWith("<spread><box id=\"1\" kind=\"text\" next=\"9\" top=\"0\" left=\"0\" "
                  "bottom=\"1\" right=\"1\"/></spread>"),
       "4:9", "does not exist"},
      {"anchor to nowhere",
       layoutWith(
           "<story id=\"1\"><anchor box=\"5\"/></story>\n<spread><box id=\"1\" kind=\"text\" "
           "story=\"1\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "4:15", "box 5, which does not exist"},
      {"anchor to spread box",
       layoutWith(
           "<story id=\"1\"><anchor box=\"2\"/></story>\n<spread><box id=\"1\" kind=\"text\" "
           "story=\"1\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/><box id=\"2\" kind=\"none\" "
           "top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "4:15", "not in <anchored>"},
      {"anchored box shows its own text",
       layoutWith("<story id=\"1\"><anchor box=\"2\"/></story><spread><box id=\"1\" kind=\"text\" "
                  "story=\"1\" next=\"2\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread><anchored>\n<box id=\"2\" kind=\"text\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\"/></anchored>"),
       "5:1", "box 2 shows the text it is anchored in"},
      {"anchors loop",
       layoutWith("<story id=\"2\"><anchor box=\"3\"/></story><story id=\"3\"><anchor "
                  "box=\"2\"/></story><spread/><anchored>\n<box id=\"2\" kind=\"text\" "
                  "story=\"2\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/><box id=\"3\" "
                  "kind=\"text\" story=\"3\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></anchored>"),
       "5:1", "anchored boxes loop"},
      {"anchored group member shows the group's text",
       layoutWith("<story id=\"1\"><anchor box=\"2\"/></story><spread><box id=\"1\" kind=\"text\" "
                  "story=\"1\" next=\"3\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread><anchored><box id=\"2\" kind=\"group\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\">\n<box id=\"3\" kind=\"text\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\"/></box></anchored>"),
       "5:1", "box 3 shows the text it is anchored in"},
      {"story shown twice",
       layoutWith("<story id=\"1\"/><spread>\n<box id=\"1\" kind=\"text\" story=\"1\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\"/>\n<box id=\"2\" kind=\"text\" story=\"1\" "
                  "top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "6:1", "shown by two chains"},
      {"doctype entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE project [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;\">]>\n<project version=\"1\"/>",
       "2:", "DOCTYPE"},
      {"bad base64", layoutWith("<slug code=\"cDIC\">@@@@</slug><spread/>"), "4:1", "base64"},
      {"bad slug code", layoutWith("<slug code=\"toolong\">AA==</slug><spread/>"), "4:1",
       "slug code"},
      {"unknown colour model", layoutWith("<colour id=\"20\" name=\"X\" model=\"hsb\"/><spread/>"),
       "4:1", "unknown colour model 'hsb'"},
      {"rgb colour without blue",
       layoutWith("<colour id=\"20\" name=\"X\" red=\"0\" green=\"0\"/><spread/>"), "4:1",
       "missing attribute 'blue'"},
      {"cmyk colour without black",
       layoutWith("<colour id=\"20\" name=\"X\" model=\"cmyk\" cyan=\"1\" magenta=\"1\" "
                  "yellow=\"1\"/><spread/>"),
       "4:1", "missing attribute 'black'"},
      {"cmyk percent out of range",
       layoutWith("<colour id=\"20\" name=\"X\" model=\"cmyk\" cyan=\"101\" magenta=\"0\" "
                  "yellow=\"0\" black=\"0\"/><spread/>"),
       "4:1", "out of range"},
      {"spot without alternate",
       layoutWith("<colour id=\"20\" name=\"X\" model=\"spot\"/><spread/>"), "4:1",
       "a spot colour needs either"},
      {"spot with two alternates",
       layoutWith("<colour id=\"20\" name=\"X\" model=\"spot\" cyan=\"1\" magenta=\"1\" "
                  "yellow=\"1\" black=\"1\" labL=\"1\" labA=\"1\" labB=\"1\"/><spread/>"),
       "4:1", "a spot colour needs either"},
      {"rgb colour with cmyk values",
       layoutWith("<colour id=\"20\" name=\"X\" red=\"0\" green=\"0\" blue=\"0\" "
                  "cyan=\"1\"/><spread/>"),
       "4:1", "takes no CMYK or Lab values"},
      {"duplicate slug", layoutWith("<slug code=\"cDIC\"/><slug code=\"cDIC\"/><spread/>"), "4:20",
       "duplicate slug"},
      {"text in structure", layoutWith("<spread>hello</spread>"), "4:1", "unexpected text"},
      {"wrong root", "<?xml version=\"1.0\"?>\n<html/>", "2:1", "not <project>"},
      {"two roots", std::string(kHead) + "<spread/></layout></project><project/>", "", "root"},
      {"unknown colour",
       layoutWith(
           "<story id=\"1\"><run colour=\"99\">x</run></story><spread><box id=\"1\" kind=\"text\" "
           "story=\"1\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "4:15", "not in the colour list"},
      {"no spread", layoutWith(""), "3:1", "without a <spread>"},
      {"error in second layout",
       "<?xml version=\"1.0\"?>\n<project version=\"1\">\n<outputStyle name=\"Evil\" "
       "kind=\"pdf\"><S/></outputStyle>\n<layout pageWidth=\"1\" "
       "pageHeight=\"1\"><spread/></layout>\n<layout pageWidth=\"0\" "
       "pageHeight=\"1\"><spread/></layout></project>",
       "5:1", "out of range"},
      {"orphan story", layoutWith("<story id=\"4\"/><spread/>"), "3:1",
       "story 4 is shown by no box"},
      {"too many pages",
       std::string(kHead) +
           [] {
             std::string s;
             for (int i = 0; i <= kMaxPages; ++i) s += "<spread/>";
             return s;
           }() +
           "</layout></project>",
       "4:", "pages (limit)"},
      {"deep groups",
       layoutWith("<spread>" +
                  [] {
                    std::string s;
                    for (int i = 1; i <= 40; ++i)
                      s += "<box id=\"" + std::to_string(i) +
                           "\" kind=\"group\" top=\"0\" left=\"0\" bottom=\"1\" right=\"1\">";
                    for (int i = 0; i < 40; ++i) s += "</box>";
                    return s;
                  }() +
                  "</spread>"),
       "4:", "nested deeper"},
      // Text that is not valid UTF-8 is refused at its first bad byte, never
      // read as "a/b" or cut at a NUL.
      {"overlong slash in a story",
       layoutWith("<story id=\"1\"><run>a\xC0\xAF"
                  "b</run></story><spread><box id=\"1\" "
                  "kind=\"text\" story=\"1\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread>"),
       "4:21", "invalid UTF-8 (byte 0xC0)"},
      {"overlong NUL in a name",
       layoutWith("<spread><box id=\"1\" name=\"x\xC0\x80\" kind=\"none\" top=\"0\" "
                  "left=\"0\" bottom=\"1\" right=\"1\"/></spread>"),
       "4:28", "invalid UTF-8 (byte 0xC0)"},
      {"encoded surrogate", layoutWith("<spread/>\xED\xA0\x80"), "4:10",
       "invalid UTF-8 (byte 0xED)"},
      {"cut at the end", layoutWith("<spread/>") + "\xE2\x82", "6:1", "invalid UTF-8 (byte 0xE2)"},
      {"reference to a surrogate",
       layoutWith("<story id=\"1\"><run>&#xD800;</run></story><spread><box id=\"1\" "
                  "kind=\"text\" story=\"1\" top=\"0\" left=\"0\" bottom=\"1\" "
                  "right=\"1\"/></spread>"),
       "4:15", "character reference to a surrogate"},
      {"settings nested too deep",
       "<project version=\"1\">\n<outputStyle name=\"Evil\" kind=\"pdf\">" + nested(300) +
           "</outputStyle>\n<layout pageWidth=\"595\" pageHeight=\"842\"/></project>",
       "2:799", "elements nested deeper than 256 levels (limit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / "bad.qxp").string();
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_NE(openProjectFile(path, 0), kNoErr);
    const std::string& err = lastProjectError();
    EXPECT_NE(err.find("bad.qxp:" + std::string(c.where)), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(projectCount(), 0);
    EXPECT_EQ(xtGetCurDocRef(), kNoDoc);
    EXPECT_FALSE(getOutputStyleRef(u"Evil"));
  }
}

TEST_F(ProjectFiles, AMillionBoxesAreRefusedBeforeParsing) {
  std::string body;
  body.reserve(40u << 20);
  for (int i = 1; i <= 1000000; ++i) body += "<box id=\"1\"/>\n";
  std::string path = (dir / "flood.qxp").string();
  std::ofstream(path, std::ios::binary) << layoutWith("<spread>" + body + "</spread>");
  EXPECT_EQ(openProjectFile(path, 0), kErrLimit);
  EXPECT_NE(lastProjectError().find("flood.qxp:500004:1: more than 500000 boxes"),
            std::string::npos)
      << lastProjectError();
  EXPECT_EQ(projectCount(), 0);
}

TEST_F(ProjectFiles, MissingFileAndFolderAreNotFound) {
  EXPECT_EQ(openProjectFile((dir / "none.qxp").string(), 0), kErrFileNotFound);
  EXPECT_EQ(openProjectFile(dir.string(), 0), kErrFileNotFound);
}

TEST_F(ProjectFiles, HandWrittenMinimalProjectLoads) {
  std::string text = layoutWith(
      "<story id=\"1\"><run size=\"11\">Hello\nworld</run><run style=\"1\"> </run></story>\n"
      "<spread><box id=\"7\" kind=\"text\" story=\"1\" top=\"10\" left=\"20\" bottom=\"110\" "
      "right=\"220\">"
      "<slug "
      "code=\"cDIC\">PEJyZXZvcmE+PGZyYW1lTnVtPjE8L2ZyYW1lTnVtPjwvQnJldm9yYT4A</slug></box></"
      "spread>");
  std::string err;
  ProjectRef p = loadProjectText(text, "mini.qxp", err);
  ASSERT_GE(p, 0) << err;
  DocRef doc = layoutsOfProject(p)[0];
  boxid b = boxWithLocalId(doc, 7);
  EXPECT_EQ(storyText(storyOfBox(b)), u"Hello\rworld ");
  EXPECT_EQ(charAttrsAt(storyOfBox(b), 11).typeStyle, kStyleBold);
  EXPECT_EQ(boxBounds(b),
            (fixedrect{10 * kFixedOne, 20 * kFixedOne, 110 * kFixedOne, 220 * kFixedOne}));
  std::vector<std::uint8_t> bytes;
  getSlugData(slugsForBox(b), fourCC("cDIC"), bytes);
  std::string meta(bytes.begin(), bytes.end());
  EXPECT_EQ(meta, std::string("<Brevora><frameNum>1</frameNum></Brevora>", 41) + '\0');
  // A later box gets a fresh id.
  BoxSpecRef spec = newBoxSpec(doc, kContentNone, 5);
  EXPECT_EQ(boxLocalId(createBox(spec, 1)), 8);
  disposeBoxSpec(spec);
}

TEST_F(ProjectFiles, ExamplesLoad) {
  for (const char* rel : {"examples/letter/Letter.qxp", "examples/tickets/Tickets.qxp"}) {
    SCOPED_TRACE(rel);
    ASSERT_EQ(openProjectFile(std::string(BREVORA_SOURCE_DIR) + "/" + rel, 30), kNoErr)
        << lastProjectError();
    DocRef doc = xtGetCurDocRef();
    EXPECT_EQ(pageCount(doc), 1);
    int numbered = 0;
    for (boxid b : boxesOfSpread(doc, 1)) {
      std::vector<std::uint8_t> bytes;
      if (getSlugData(slugsForBox(b), fourCC("cDIC"), bytes) == kNoErr) {
        EXPECT_EQ(bytes.back(), 0);
        ++numbered;
      }
      // Every text shows in full.
      auto lines = boxLineRecords(b);
      if (lines && !lines->empty()) {
        EXPECT_TRUE(decodeLineRecord(lines->data() + lines->size() - kLineRecordSize).placed)
            << "box " << boxLocalId(b) << " is overset";
      }
    }
    EXPECT_GE(numbered, 1);
  }
  EXPECT_TRUE(getOutputStyleRef(u"Default"));
  EXPECT_EQ(outputStyleKind(getOutputStyleRef(u"Print")), OutputKind::kPrint);
}

}  // namespace

namespace {

TEST(Examples, SaveAsTheyWereWrittenInMeaning) {
  // Loading an example, saving it and loading that again gives the same text.
  resetHost();
  fs::path out = fs::path(BREVORA_BINARY_DIR) / "tests" / "xt" / "work" / "examples";
  fs::create_directories(out);
  for (const char* rel : {"examples/letter/Letter.qxp", "examples/tickets/Tickets.qxp"}) {
    SCOPED_TRACE(rel);
    ASSERT_EQ(openProjectFile(std::string(BREVORA_SOURCE_DIR) + "/" + rel, 0), kNoErr)
        << lastProjectError();
    std::string a = (out / "a.qxp").string(), b = (out / "b.qxp").string();
    ASSERT_EQ(saveProjectCopy(xtGetCurDocRef(), a), kNoErr);
    ASSERT_EQ(openProjectFile(a, 0), kNoErr) << lastProjectError();
    ASSERT_EQ(saveProjectCopy(xtGetCurDocRef(), b), kNoErr);
    EXPECT_EQ(readAll(a), readAll(b));
  }
  resetHost();
}

}  // namespace
