/*
 * Exercises the adapter's functions for boxes, stories, documents, pictures, output styles and
 * host strings against a host that the tests drive directly. A typical case prepares the host
 * through xt calls or addBox, calls the adapter, then checks the answer or reads the host's state
 * back. The host's state is shared by the whole process: tests built on HostTest start from its
 * doc_ and project_, while some of the others call resetHost themselves. Many functions take -1
 * for the current document or project, so which one is in front matters.
 */
#include "host/Adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostFixture.h"
#include "support/Localization.h"

namespace fs = std::filesystem;

namespace {

// Deletes whatever the folder held, so two tests must not use the same name, and a test must not
// ask twice for a folder it still needs.
std::string tempDir(const std::string& name) {
  fs::path dir = fs::path(BREVORA_BINARY_DIR) / "tests" / "host" / "tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// A 1 x 1 PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
    0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Leaves the box reference alone and returns true throughout, so the walk takes its natural order
// to the end.
std::vector<boxid> visitAll(DocRef doc) {
  std::vector<boxid> seen;
  EnumBoxes(doc, [&](boxid& box) {
    seen.push_back(box);
    return true;
  });
  return seen;
}

}  // namespace

// ---------------------------------------------------------------------------
// Box walks

TEST_F(HostTest, EnumBoxesVisitsSpreadsInOrderAndSkipsEmptyOnes) {
  // Spread 2 stays empty between the boxes on spreads 1 and 3.
  boxid a = addBox(1), b = addBox(1), c = addBox(3);
  EXPECT_EQ(visitAll(doc_), (std::vector<boxid>{a, b, c}));

  int calls = 0;
  // The comma expression counts the call and then returns true. The result is true although
  // nothing was visited: it says that no callback stopped the walk.
  EXPECT_TRUE(EnumBoxes(doc_, 2, [&](boxid&) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(HostTest, EnumBoxesOfNoDocumentVisitsNothing) {
  int calls = 0;
  EXPECT_TRUE(EnumBoxes(-1, [&](boxid&) { return ++calls, true; }));
  // From here on doc_ names a closed document, which must act like no document at all.
  xt::closeProject(project_);
  EXPECT_TRUE(EnumBoxes(doc_, [&](boxid&) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
}

// The size is 1 after a, which continues, and 2 after b, which stops. Neither the third box on
// spread 1 nor the one on spread 2 may be seen, so false ends more than the current spread.
TEST_F(HostTest, FalseOnSecondBoxEndsTheWholeWalk) {
  boxid a = addBox(1), b = addBox(1);
  addBox(1);
  addBox(2);
  std::vector<boxid> seen;
  EXPECT_FALSE(EnumBoxes(doc_, [&](boxid& box) {
    seen.push_back(box);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<boxid>{a, b}));
}

// The callback gets the box by reference, and the walk looks for the next box after whatever the
// reference holds on return. Setting a to c therefore leads straight to d.
TEST_F(HostTest, ReplacedBoxDecidesWhereTheWalkGoesOn) {
  boxid a = addBox(1), b = addBox(1), c = addBox(1), d = addBox(1);
  std::vector<boxid> seen;
  EXPECT_TRUE(EnumBoxes(doc_, 1, [&](boxid& box) {
    seen.push_back(box);
    if (box == a) box = c;  // continue after c, not after a
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<boxid>{a, d}));
  (void)b;

  // The way the frame tools use it: duplicate the box (the copy comes last
  // on its spread and becomes current) and carry on with the copy, so the
  // boxes between are not visited and the copy is not visited again.
  seen.clear();
  boxid copy = nullptr;
  EXPECT_TRUE(EnumBoxes(doc_, 1, [&](boxid& box) {
    seen.push_back(box);
    if (box == b) {
      EXPECT_EQ(xt::duplicateBox(box, doc_, 1, xt::toFixed(200), xt::toFixed(200)), 0);
      box = copy = xt::xtGetCurBox();
    }
    return true;
  }));
  EXPECT_NE(copy, nullptr);
  EXPECT_EQ(seen, (std::vector<boxid>{a, b}));
  // Confirms what the case rests on: the copy is last on its spread, so nothing follows it.
  EXPECT_EQ(xt::boxesOfSpread(doc_, 1).back(), copy);
}

TEST_F(HostTest, RangeWalkCoversOnlyItsSpreads) {
  addBox(1);
  boxid b = addBox(2), c = addBox(3);
  std::vector<boxid> seen;
  // Captures nothing, so it converts to a plain function pointer; the vector travels through the
  // data pointer instead.
  auto collect = [](boxid& box, void* data) {
    static_cast<std::vector<boxid>*>(data)->push_back(box);
    return true;
  };
  // The second number is a count, not the last spread: 2, 2 covers spreads 2 and 3, so c is
  // included.
  EXPECT_TRUE(EnumBoxes(doc_, 2, 2, collect, &seen));
  EXPECT_EQ(seen, (std::vector<boxid>{b, c}));

  seen.clear();
  // A count of zero visits nothing, even though spread 3 has a box.
  EXPECT_TRUE(EnumBoxes(doc_, 3, 0, collect, &seen));
  EXPECT_TRUE(seen.empty());

  // A range reaching past the largest spread number ends.
  EXPECT_TRUE(EnumBoxes(doc_, 32760, 100, collect, &seen));
  EXPECT_TRUE(seen.empty());
}

TEST_F(HostTest, FunctionPointerFormsPassTheUserData) {
  addBox(1);
  addBox(2);
  int count = 0;
  auto countIt = [](boxid&, void* data) { return ++*static_cast<int*>(data), true; };
  EXPECT_TRUE(EnumBoxes(doc_, countIt, &count));
  EXPECT_TRUE(EnumBoxes(doc_, 2, countIt, &count));
  // Two boxes from the whole document plus one from spread 2 alone.
  EXPECT_EQ(count, 3);
}

// ---------------------------------------------------------------------------
// Boxes

TEST_F(HostTest, BoxQueries) {
  boxid text = addBox(2, xt::kContentText, 20, 30, 100, 50);
  boxid picture = addBox(1, xt::kContentPicture);
  EXPECT_TRUE(isValidFrame(text));
  EXPECT_FALSE(isValidFrame(nullptr));
  EXPECT_TRUE(isTextFrame(text));
  EXPECT_FALSE(isTextFrame(picture));
  EXPECT_FALSE(isTextFrame(nullptr));

  // The box was made with left 20, top 30, width 100 and height 50. Four different numbers reveal
  // any mix-up of sides, and the rectangle holds edges, so the sizes are differences.
  const fixedrect r = boundsForFrame(text);
  EXPECT_EQ(r.top, xt::toFixed(30));
  EXPECT_EQ(r.left, xt::toFixed(20));
  EXPECT_EQ(r.bottom - r.top, xt::toFixed(50));
  EXPECT_EQ(r.right - r.left, xt::toFixed(100));
  EXPECT_EQ(spreadNumForBox(text), 2);
  EXPECT_EQ(pageNumForBox(text), 2);
  EXPECT_EQ(spreadNumForBox(nullptr), 0);

  EXPECT_TRUE(getPrintingForFrame(text));
  // The host stores suppression, the adapter reports printing, so the two are opposites.
  xt::setBoxSuppressPrint(text, true);
  EXPECT_FALSE(getPrintingForFrame(text));

  EXPECT_NE(storyForFrame(text), nullptr);
  EXPECT_EQ(storyForFrame(picture), nullptr);

  xtSetCurBox(picture);
  EXPECT_EQ(xtGetCurBox(), picture);
  EXPECT_EQ(frontDocRef(), xtGetCurDocRef());
}

TEST_F(HostTest, FillColourIsACopyOrAllZero) {
  boxid box = addBox(1);
  // Shade, opacity and colour id all differ, so exchanged fields would be noticed.
  QColorRec colour;
  colour.shade = xt::toFixed(0.5);
  colour.opacity = xt::toFixed(0.25);
  colour.colorId = 2;
  colour.reserved[3] = 7;
  ASSERT_EQ(xt::setBoxBackground(box, colour), 0);
  EXPECT_EQ(fillColorForBox(box), colour);

  const QColorRec none = fillColorForBox(nullptr);
  // Compared byte by byte so that reserved bytes must be zero too, not just the named colour
  // values.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&none);
  for (std::size_t i = 0; i < sizeof none; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(HostTest, ClearStoryDeletesFromTheStart) {
  boxid box = addBox(1);
  StoryRef story = storyForFrame(box);
  ASSERT_EQ(xt::insertStoryChars(story, 0, u"Hello world"), 0);
  EXPECT_EQ(getStoryLen(story), 11);
  // Removes the first six characters, "Hello " with its space, from the eleven.
  clearStory(story, 6);
  EXPECT_EQ(xt::storyText(story), u"world");
  // A length of -1 clears all that is left.
  clearStory(story, -1);
  EXPECT_EQ(getStoryLen(story), 0);
}

// ---------------------------------------------------------------------------
// Spreads and pages

TEST(PageList, RepeatsThePagesOncePerCopy) {
  // Zero and negative numbers are told apart: a zero count or zero copies gives an empty list, a
  // negative one gives no list at all. 3 pages in 2 copies come as whole sets, 1 2 3 1 2 3, not 1
  // 1 2 2 3 3.
  struct Case {
    int count, copies;
    std::optional<PageList> expected;
  } cases[] = {
      {3, 2, PageList{1, 2, 3, 1, 2, 3}}, {3, 0, PageList{}},    {0, 4, PageList{}},
      {1, 3, PageList{1, 1, 1}},          {-1, 2, std::nullopt}, {2, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.copies);
    EXPECT_EQ(getPgHandle(c.count, c.copies), c.expected);
  }
}

TEST_F(HostTest, CountsOfDocuments) {
  EXPECT_EQ(spreadCntForDoc(doc_), 3);
  EXPECT_EQ(pageCntForDoc(doc_), 3);
  EXPECT_FALSE(isDoubleSided(doc_));
  EXPECT_EQ(spreadCntForDoc(-1), 0);
  // A number that belongs to no document counts as zero pages.
  EXPECT_EQ(pageCntForDoc(12345), 0);

  xt::DocumentSetup facing;
  facing.facingPages = true;
  facing.pageCount = 4;
  // The new project becomes current, so its document is reached through xtGetCurDocRef below.
  xt::newProject(facing);
  EXPECT_TRUE(isDoubleSided(xtGetCurDocRef()));
}

// ---------------------------------------------------------------------------
// Documents and projects

TEST(HostPaths, NoDocumentGivesNone) {
  // Closes off what earlier tests left in the host, since this test has no fixture to do it.
  xt::resetHost();
  DocRef doc = -1;
  EXPECT_EQ(pathForDoc(doc), std::nullopt);
  // The reference is both input and output; with no document to find it keeps its value.
  EXPECT_EQ(doc, -1);
  EXPECT_EQ(projectName(-1), std::nullopt);
  EXPECT_EQ(pathForProject(-1), std::nullopt);
}

TEST_F(HostTest, UnsavedDocumentHasNoPathButAName) {
  DocRef doc = -1;
  EXPECT_EQ(pathForDoc(doc, "pdf"), std::nullopt);
  // The document is filled in even though it has no path, so a caller can tell an unsaved document
  // from none.
  EXPECT_EQ(doc, doc_);
  ASSERT_TRUE(projectName(project_));
  EXPECT_FALSE(projectName(project_)->empty());
}

TEST_F(HostTest, SavedProjectPathsAndExtension) {
  const std::string dir = tempDir("paths");
  const std::string file = dir + "/Letter.qxp";
  ASSERT_EQ(xt::saveProjectAs(project_, file), 0) << xt::lastProjectError();
  DocRef doc = -1;
  EXPECT_EQ(pathForDoc(doc), file);
  EXPECT_EQ(doc, doc_);
  // The extension is replaced, not appended. By now doc holds the real document, so this call also
  // covers an explicit reference.
  EXPECT_EQ(pathForDoc(doc, "pdf"), dir + "/Letter.pdf");
  EXPECT_EQ(pathForProject(-1), file);
  EXPECT_EQ(projectName(-1), "Letter.qxp");
}

TEST_F(HostTest, EnumProjectsInWindowOrder) {
  ProjectRef second = xt::newProject();
  std::vector<ProjectRef> seen;
  EXPECT_TRUE(EnumProjects([&](ProjectRef p, std::int32_t window) {
    EXPECT_EQ(window, xt::projectWindow(p));
    seen.push_back(p);
    return true;
  }));
  // The newer project comes first, as its window is in front.
  EXPECT_EQ(seen, (std::vector<ProjectRef>{second, project_}));

  seen.clear();
  EXPECT_FALSE(EnumProjects([&](ProjectRef p, std::int32_t) {
    seen.push_back(p);
    return false;
  }));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HostTest, RedrawAndActivate) {
  // Only the difference counts, because the fixture's own work may already have caused redraws.
  const auto before = xt::redrawCount(doc_);
  redrawDoc(-1);
  EXPECT_EQ(xt::redrawCount(doc_), before + 1);
  xt::setFrontDocFocus(false);
  EXPECT_FALSE(frontDocHasFocus());
  EXPECT_TRUE(makeDocActive(-1));
  EXPECT_TRUE(frontDocHasFocus());
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(HostTest, LoadPictureAnswersFileNotFoundForFoldersAndMissingFiles) {
  const std::string dir = tempDir("pictures");
  boxid box = addBox(1, xt::kContentPicture);
  // A folder, a missing file and an empty path must all be refused before the box changes: it
  // keeps no path and no fit.
  for (const std::string& path : {dir, dir + "/missing.png", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(loadPicture(box, path, kPictureImportFlags), -43);
    EXPECT_EQ(placeImageInFrame(box, path, 0), -43);
    EXPECT_EQ(xt::picturePath(box), "");
    EXPECT_EQ(xt::pictureFit(box), 0);
  }
  EXPECT_EQ(fileHandleForPath(dir), nullptr);
}

TEST_F(HostTest, PlaceImageImportsAndFits) {
  const std::string dir = tempDir("place");
  const std::string png = dir + "/logo.png";
  // Written with an explicit size, as the bytes contain zeros that would end a C string.
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  boxid box = addBox(1, xt::kContentPicture);

  EXPECT_EQ(loadPicture(box, png, kPictureImportFlags), 0);
  EXPECT_EQ(xt::picturePath(box), png);
  EXPECT_EQ(xt::pictureFit(box), 0);  // loading alone does not fit

  EXPECT_EQ(placeImageInFrame(box, png, 7), 0);
  // Placing differs from loading by this step: the fit goes from 0 to 2.
  EXPECT_EQ(xt::pictureFit(box), 2);
  EXPECT_NE(pictureView(box), nullptr);

  // A text box refuses the picture: the host's answer comes back.
  boxid text = addBox(1, xt::kContentText);
  const HostErr err = placeImageInFrame(text, png, 0);
  EXPECT_NE(err, 0);
  // The file exists, so the error must not be the file-not-found answer.
  EXPECT_NE(err, -43);
}

// ---------------------------------------------------------------------------
// Output styles

TEST_F(HostTest, PdfStylesInHostOrderWithoutPrintStyles) {
  xt::addOutputStyle(u"Proof", xt::OutputKind::kPDF);
  xt::addOutputStyle(u"Press", xt::OutputKind::kPrint);
  xt::addOutputStyle(u"Web", xt::OutputKind::kPDF);
  // "Default" was not added here: the host brings it along, as it does "Print" for the print
  // styles. The list passed below names styles to leave out, and an unknown name in it has no
  // effect.
  EXPECT_EQ(pdfStyles(), (std::vector<std::string>{"Default", "Proof", "Web"}));
  EXPECT_EQ(pdfStyles({"Proof", "Nothing"}), (std::vector<std::string>{"Default", "Web"}));
  EXPECT_EQ(arrayWithOutputStyles(OutputKind::kPrint, {}),
            (std::vector<std::string>{"Print", "Press"}));

  EXPECT_NE(getOutputStyleRef("Web"), nullptr);
  EXPECT_EQ(getOutputStyleRef("Nothing"), nullptr);
}

// ---------------------------------------------------------------------------
// Host strings and files

TEST(HostScopes, QXStrFromTextAndFromKey) {
  xt::resetHost();
  EXPECT_EQ(QXStr("Grüße").text(), "Grüße");
  EXPECT_EQ(QXStr(std::u16string_view(u"Grüße")).text(), "Grüße");

  setStringTable({{"Lucida Grande", "DejaVu Sans"}});
  // With a second argument the first is a key looked up in the string table, and the second is
  // appended; null appends nothing. A key without an entry stands for itself.
  EXPECT_EQ(QXStr("Lucida Grande", nullptr).text(), "DejaVu Sans");
  EXPECT_EQ(QXStr("Lucida Grande", " Bold").text(), "DejaVu Sans Bold");
  EXPECT_EQ(QXStr("noSuchKey", "!").text(), "noSuchKey!");
  // The table is shared, so it is emptied before other tests look up strings.
  clearStringTable();

  QXStr moved("x");
  QXStr other(std::move(moved));
  // The move hands the host string over, leaving the source without a reference.
  EXPECT_EQ(moved.ref(), nullptr);
  EXPECT_EQ(other.text(), "x");
}

TEST(HostScopes, StringWithQXString) {
  EXPECT_EQ(stringWithQXString(nullptr, false), std::nullopt);
  QXStringRef ref = xt::newQXStringUTF8("abc");
  EXPECT_EQ(stringWithQXString(ref, false), "abc");
  // Passing true gives the string back to the host, so ref must not be used afterwards.
  EXPECT_EQ(stringWithQXString(ref, true), "abc");  // released
}

TEST(HostScopes, XFilePath) {
  EXPECT_EQ(XFile("/a/b.qxp").path(), "/a/b.qxp");
  EXPECT_EQ(XFile(std::string()).path(), std::nullopt);
  // Takes over an existing file info instead of making one from a path.
  XFile adopted(xt::newFileInfo("/c"));
  EXPECT_EQ(adopted.path(), "/c");
}

TEST(HostEvents, EventFields) {
  xt::XEvent key{xt::kEventKeyDown, u'5', 0};
  EXPECT_EQ(getEventType(&key), 7u);
  EXPECT_EQ(getEventUniChar(&key), u'5');
  // A null event is answered with type 0 rather than read.
  EXPECT_EQ(getEventType(nullptr), 0u);
}
