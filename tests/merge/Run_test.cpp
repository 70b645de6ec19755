// The personalisation run on real output: the exported PDF read back with
// pdftotext and checked with qpdf, the merged document read back from the
// host.

#include "merge/Run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/Switches.h"
#include "merge/ExportCallbacks.h"
#include "merge/FrameFill.h"
#include "merge/PersonalizeAction.h"
#include "merge/RunFixture.h"
#include "merge/RunInputs.h"
#include "merge/RunWorkers.h"
#include "xt/OutputTestSupport.h"

namespace {

using xt_output_test::pdfPageCount;
using xt_output_test::pdfText;
using xt_output_test::qpdfCheck;
using xt_output_test::squeeze;

// The text of page n ends up at index n - 1, because pdftotext counts pages from 1.
std::vector<std::string> pageTexts(const std::string& pdf) {
  std::vector<std::string> texts;
  const int n = pdfPageCount(pdf);
  for (int i = 1; i <= n; ++i) texts.push_back(squeeze(pdfText(pdf, i)));
  return texts;
}

// A one-page PDF file showing the text, as a background.
std::string writeBackground(const std::filesystem::path& dir, const std::string& text) {
  const std::string path = (dir / (text + ".pdf")).string();
  xt::DocumentSetup setup;
  setup.pageWidth = xt::toFixed(300);
  setup.pageHeight = xt::toFixed(200);
  // Creating a project makes its document the current one, so the caller's document is noted here
  // and brought back to the front at the end.
  const xt::DocRef front = xt::xtGetCurDocRef();
  const xt::ProjectRef p = xt::newProject(setup);
  const xt::DocRef d = xt::xtGetCurDocRef();
  xt::BoxSpecRef spec = xt::newBoxSpec(d, xt::kContentText, 5);
  // The box lies from 150 to 190 points down the page, clear of the merge texts at 20 to 60, so
  // both can be read from the finished page.
  xt::setBoxSpecBounds(spec,
                       {xt::toFixed(150), xt::toFixed(20), xt::toFixed(190), xt::toFixed(280)});
  boxid b = xt::createBox(spec, 1);
  xt::disposeBoxSpec(spec);
  xt::insertStoryChars(xt::storyOfBox(b), 0, utf16FromUTF8(text));
  EXPECT_EQ(xt::exportPDF(d, xt::getOutputStyleRef(u"Default"), path), 0);
  xt::closeProject(p);
  // Comes after the close, so the caller's document is in front whatever the closing changed.
  xt::setFrontDoc(front);
  return path;
}

TEST(RunNames, RecordRangeAndOutputPath) {
  ActionData ad;
  ad.tmpPath = "/out/Brevora";
  ad.docName = "Letter";
  ad.startNr = 1;
  ad.offset = 4;
  ad.maxFrameNumber = 4;
  ad.copiesTotal = 3;
  // Three copies of four slots at step 4 cover 12 records, 1 to 12.
  EXPECT_EQ(outputPathForRun(ad, "pdf"), "/out/Brevora/Letter_1-12.pdf");
  ad.cutAndStaple = true;
  ad.offset = 1;
  ad.startNr = 5;
  // With cut and stack the step of 1 does not shorten the range: 4 slots times 3 copies are still
  // 12 records, from 5 to 16.
  EXPECT_EQ(recordRangeForRun(ad), "5-16");
}

// The dialog's answers go into the request so that a worker's dialog,
// answered with them, confirms the same run: the range as the copies cover
// it, the step as typed, every flag; a worker's command line names every
// file by its absolute path.
TEST(RunRequest, TheDialogsAnswersMakeTheWorkersCommandLine) {
  ActionData ad;
  ad.docPath = "/p/Tickets.qxp";
  ad.dataPath = "/p/data/tickets.csv";
  ad.startNr = 3;
  ad.offset = 1;
  ad.maxFrameNumber = 4;
  ad.copiesTotal = 5;
  ad.cutAndStaple = true;
  ad.pdfStyleName = "Default";
  ad.varDataOnly = true;
  ad.mergeData = true;
  ad.deleteStaticPDF = true;
  ad.oversetAction = 1;
  ad.background = "Back";
  RunRequest request;
  request.copiesColumn = "Copies";
  takeDialogAnswers(request, ad);
  EXPECT_EQ(request.first, 3);
  EXPECT_EQ(request.last, 22);  // 5 copies of 4 slots from record 3, cut and stack
  EXPECT_EQ(request.step, 1);
  EXPECT_EQ(request.projectPath, "/p/Tickets.qxp");
  EXPECT_EQ(request.dataPath, "/p/data/tickets.csv");
  // The request holds the opposite of the record's flag: deleting the static PDF means not keeping
  // it.
  EXPECT_FALSE(request.keepStatic);
  // Shards count from 0, so 1 of 3 is the middle worker, and it writes to a part file of its own.
  const std::vector<std::string> args = workerArguments(request, 1, 3, "/p/Brevora/.x/part-1.pdf");
  // Settings that were not touched above are spelled out too, such as ignoring missing images, so
  // a worker does not depend on its own defaults. The comparison covers the order of the arguments
  // as well.
  const std::vector<std::string> expected = {"run",
                                             "/p/Tickets.qxp",
                                             "--data",
                                             "/p/data/tickets.csv",
                                             "--copies-column",
                                             "Copies",
                                             "--cut-and-stack",
                                             "--range",
                                             "3-22",
                                             "--step",
                                             "1",
                                             "--overset",
                                             "report",
                                             "--missing-images",
                                             "ignore",
                                             "--pdf-style",
                                             "Default",
                                             "--var-data-only",
                                             "--merge-static",
                                             "--background",
                                             "Back",
                                             "--no-remove-empty-lines",
                                             "--no-open",
                                             "--shard",
                                             "1/3",
                                             "-o",
                                             "/p/Brevora/.x/part-1.pdf",
                                             "--progress-lines",
                                             "--"};
  EXPECT_EQ(args, expected);
  // Without the variable data alone the static merge is no choice: the
  // worker's dialog reads it as the parent's did.
  request.varDataOnly = false;
  const std::vector<std::string> plain = workerArguments(request, 0, 2, "/p/part.pdf");
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--merge-static"), 0);
  // A choice that is off is passed as an option of its own, not just left out. The request still
  // has the static merge set; it is the argument list that drops it.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--no-var-data-only"), 1);
}

// One process unless asked: a person's run is made here; the program's
// default gives one worker per 200 copies at most; asked for N, N workers
// with a copy each at least.
TEST(RunRequest, WorkerCounts) {
  ActionData ad;
  // With 4 jobs, 3 copies give 3 workers, since a fourth would have nothing to do. Jobs 0 stands
  // for the default: 199 copies stay in one process, and 400 allow 400 / 200 = 2 workers, or one
  // on a machine with few cores.
  struct Case {
    int jobs;
    std::int32_t copies;
    int atMost;  // workers, at most (the default depends on the cores)
    int atLeast;
  } cases[] = {{1, 5000, 1, 1}, {4, 3, 3, 3}, {4, 100, 4, 4}, {0, 199, 1, 1}, {0, 400, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.copies) + " copies");
    RunRequest request;
    request.jobs = c.jobs;
    ad.copies = c.copies;
    const int n = workerCountForRun(ad, request);
    EXPECT_LE(n, c.atMost);
    EXPECT_GE(n, c.atLeast);
  }
}

TEST(RunNames, ExportPageListRepeatsThePagesAndEndsWithTheUsedCharactersPage) {
  // The used characters are on the page after the document's own, number 3 here. It is exported
  // once, behind the last copy.
  EXPECT_EQ(exportPageList(2, 3), (PageList{1, 2, 1, 2, 1, 2, 3}));
  EXPECT_EQ(exportPageList(1, 3), (PageList{1, 1, 1, 2}));
}

TEST(PageOutputStep, RefillsOncePerCopyEvenWhenTheHostSkipsAPage) {
  ActionData ad;
  ad.pageCntDoc = 2;
  ad.pageCntOutput = 6;
  ad.copiesTotal = ad.copies = 3;
  // These are the output pages still waiting for their copy. A refill takes out the pages of its
  // copy, so the second page of a copy finds nothing to do.
  ad.pageNumbers = {0, 1, 2, 3, 4, 5};
  struct Case {
    std::int32_t index;
    std::vector<std::int32_t> waitingAfter;
    std::int32_t copy;
  };
  // Index 2 is skipped by the host: copy 1 is refilled at index 3, once.
  const Case cases[] = {{0, {2, 3, 4, 5}, 0}, {1, {2, 3, 4, 5}, 0}, {3, {4, 5}, 1},
                        {4, {}, 2},           {5, {}, 2},           {6, {}, 2}};
  // The same record goes through all cases, so their order matters. At index 3 the copy is 3 / 2 =
  // 1, and pages 2 and 3 leave the list together. Index 6 is the page behind the last copy:
  // nothing waits for it, and the copy stays 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    pageOutputStep(&ad, c.index);
    EXPECT_EQ(ad.pageNumbers, c.waitingAfter);
    EXPECT_EQ(ad.copiesDone, c.copy);
  }
}

TEST(IncludeBlankPages, SetsTheOptionAndAnswersTheOldValue) {
  xt::resetHost();
  OutputStyleRef style = xt::addOutputStyle(
      u"Lean", xt::OutputKind::kPDF,
      "<PDFSettings><PageOptions><IncludeBlankPages>0</IncludeBlankPages></PageOptions>"
      "</PDFSettings>");
  EXPECT_EQ(setIncludeBlankPages(style, 1), 0);
  EXPECT_NE(xt::outputStylePDFSettings(style)->find("<IncludeBlankPages>1<"), std::string::npos);
  // Answers 1, the value set just before, which lets a caller put the old setting back after an
  // export.
  EXPECT_EQ(setIncludeBlankPages(style, 0), 1);
  OutputStyleRef bare = xt::addOutputStyle(u"Bare", xt::OutputKind::kPDF, "<PDFSettings/>");
  // A style without this element answers 0, and the element is not added, so its settings stay
  // exactly as they were.
  EXPECT_EQ(setIncludeBlankPages(bare, 1), 0);
  EXPECT_EQ(*xt::outputStylePDFSettings(bare), "<PDFSettings/>");
  xt::resetHost();
}

// ---------------------------------------------------------------------------

// A 2-page document whose pages show the slots 1 and 2 of a copy.
class TwoPageRun : public RunTest {
 protected:
  void build() {
    makeDoc(2);
    first = textBox(1, "Front <<Name>>", 1);
    second = textBox(2, "Back <<Name>>", 2);
    colour = box(1, xt::kContentNone, 0, 180, 300, 200);
    setColNameForFrame(colour, "BG");
    setFrameNumberForFrame(colour, 1);
    // Saving is part of the setup because a run refuses a document that has no file yet.
    save();
  }
  // Eight records are enough for three copies of two slots starting at record 3, the furthest
  // range that is used with them.
  std::vector<RowMapping> people() {
    std::vector<RowMapping> rows;
    for (const char* n : {"Ann", "Bob", "Cid", "Dan", "Eve", "Fay", "Gus", "Hal"})
      rows.push_back(row({{"Name", n}, {"BG", "Red#50"}}));
    return rows;
  }
  boxid first = nullptr, second = nullptr, colour = nullptr;
};

TEST_F(TwoPageRun, PagesShowTheRecordsOfTheirSlotsAndTheDocumentIsRestored) {
  build();
  // The colour box is filled from the BG column during the run, so its template look is noted here
  // to compare with afterwards.
  QColorRec before;
  xt::boxBackground(colour, before);
  struct Case {
    const char* name;
    std::int32_t start, step, copies;
    bool cut;
    std::vector<std::string> texts;
  };
  // With step 1 the copies overlap: from record 3 the first copy shows Cid and Dan, the second Dan
  // and Eve. With cut and stack, page 2 starts three records after page 1, so Ann is paired with
  // Dan, and the cut stacks lie in record order.
  const Case cases[] = {
      {"normal",
       1,
       2,
       3,
       false,
       {"Front Ann", "Back Bob", "Front Cid", "Back Dan", "Front Eve", "Back Fay"}},
      {"start 3 step 1",
       3,
       1,
       3,
       false,
       {"Front Cid", "Back Dan", "Front Dan", "Back Eve", "Front Eve", "Back Fay"}},
      {"cut and stack",
       1,
       1,
       3,
       true,
       {"Front Ann", "Back Dan", "Front Bob", "Back Eve", "Front Cid", "Back Fay"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    ActionData ad;
    setupRun(ad, people(), "Default");
    // These replace the values setupRun has just filled in, which are start 1, as many records per
    // copy as there are slots, and enough copies for all rows.
    ad.startNr = c.start;
    ad.offset = c.step;
    ad.copiesTotal = c.copies;
    ad.cutAndStaple = c.cut;
    RunOutcome outcome;
    doPersonalize(ad, &outcome);
    EXPECT_TRUE(messages.empty()) << messages.front();
    const std::string pdf = outPath("Letter_" + recordRangeForRun(ad) + ".pdf");
    EXPECT_EQ(outcome.outputPath, pdf);
    // Three copies of the document's two pages; the extra page for the used characters does not
    // count.
    EXPECT_EQ(outcome.pages, 6);
    ASSERT_TRUE(qpdfCheck(pdf));
    EXPECT_EQ(pageTexts(pdf), c.texts);  // the used-characters page is gone
    EXPECT_NE(xt_output_test::run("pdfinfo '" + pdf + "'").find("Letter_" + recordRangeForRun(ad)),
              std::string::npos);
    // Nothing but the result stays in the output folder.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "Brevora"))
      files += e.path().filename().string().starts_with(".");
    EXPECT_EQ(files, 0u);
    // The first and the last case both cover records 1 to 6 and so have the same file name. A file
    // left behind could pass for the result of the later run.
    std::filesystem::remove(pdf);
  }
  // The page for the used characters was added to the document itself for the export, so the count
  // shows that it was taken out again.
  EXPECT_EQ(xt::pageCount(doc), 2);
  EXPECT_EQ(utf8FromUTF16(xt::storyText(xt::storyOfBox(first))), "Front <<Name>>");
  EXPECT_EQ(utf8FromUTF16(xt::storyText(xt::storyOfBox(second))), "Back <<Name>>");
  QColorRec after;
  xt::boxBackground(colour, after);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(xt::boxSuppressPrint(first));
  // The pointer led to a record that lives for one round of the loop, so left set it would point
  // to a destroyed object.
  EXPECT_EQ(sCurActionData, nullptr);
  // Left on, these callbacks would act on an ordinary export that has nothing to do with a merge.
  EXPECT_FALSE(xt::callbackEnabled(callbackIds().jobSetup));
  EXPECT_FALSE(xt::callbackEnabled(callbackIds().pageOutput));
}

TEST_F(TwoPageRun, PicturesInGroupsAndInMergeTextsAreFilledAndTheTemplateComesBack) {
  makeDoc(1);
  const std::string red = std::string(BREVORA_TEST_DIR) + "/fixtures/red.png";
  const std::string blue = std::string(BREVORA_TEST_DIR) + "/fixtures/blue.png";
  boxid text = textBox(1, "Hi <<Name>> ", 1);
  boxid photo = box(1, xt::kContentPicture, 20, 80, 80, 140);
  ASSERT_EQ(loadPicture(photo, red, kPictureImportFlags), 0);
  setColNameForFrame(photo, "Photo");
  setFrameNumberForFrame(photo, 1);
  boxid other = box(1, xt::kContentNone, 100, 80, 120, 100);
  // Inside a group the picture box is no longer on the page by itself, so the run has to look into
  // groups to find it.
  ASSERT_NE(xt::groupBoxes({photo, other}), nullptr);
  // A picture anchored in the merge text: rebuilt from the template on
  // every refill, filled after it.
  boxid anchored = xt::anchorNewBox(xt::storyOfBox(text), 3, xt::kContentPicture, xt::toFixed(20),
                                    xt::toFixed(20));
  ASSERT_NE(anchored, nullptr);
  setColNameForFrame(anchored, "Photo");
  setFrameNumberForFrame(anchored, 1);
  save();

  // Registered before the spy below, because callbacks run in the order of registration and the
  // spy has to see the boxes after the refill.
  registerPDFExportCallbacks();
  std::vector<std::string> seen;
  const std::int32_t spy = xt::registerCallback(
      xt::CallbackKind::kPageOutput,
      [&](xt::CallbackParams& p) {
        // Called after the run's own refill (registered later).
        if (p.pageIndex >= 2) return xt::HostErr(0);
        // The grouped box stays the same object throughout, but the anchored one is made anew with
        // its text, so it is looked up through the text box on every page.
        seen.push_back(lastPathComponent(xt::picturePath(photo), true));
        for (boxid a : xt::anchoredBoxes(text))
          seen.push_back(lastPathComponent(xt::picturePath(a), true));
        return xt::HostErr(0);
      },
      false);
  CallbackIds ids = callbackIds();
  xt::setCallbackEnabled(spy, true);
  ActionData ad;
  setupRun(ad, {row({{"Name", "Ann"}, {"Photo", blue}}), row({{"Name", "Bob"}, {"Photo", ""}})},
           "Default");
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  // The spy holds references to local variables of this test, so it must be gone before they are.
  xt::unregisterCallback(spy);
  ASSERT_EQ(outcome.failure.text(), "");
  // The run has to use the callbacks registered above. A new registration would put its refill
  // behind the spy, which would then see the boxes too early.
  EXPECT_EQ(callbackIds().pageOutput, ids.pageOutput);
  // Copy 0 shows Ann's picture in both boxes; Bob has none: the template.
  EXPECT_EQ(seen, (std::vector<std::string>{"blue.png", "blue.png", "red.png", ""}));
  EXPECT_EQ(lastPathComponent(xt::picturePath(photo), true), "red.png");
}

TEST_F(TwoPageRun, StaticPdfLiesUnderThePagesAndIsDeletedUnlessShift) {
  build();
  // Frame number 0 makes this a static box: it goes into the static PDF and is hidden while the
  // variable pages are exported.
  boxid letterhead = textBox(1, "Letterhead", 0, 100, 140);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ActionData ad;
    setupRun(ad, people(), "Default");
    ad.copiesTotal = 2;
    ad.varDataOnly = true;
    ad.mergeData = true;
    ad.deleteStaticPDF = !keep;
    RunOutcome outcome;
    doPersonalize(ad, &outcome);
    ASSERT_EQ(outcome.failure.text(), "");
    const std::string pdf = outPath("Letter_1-4.pdf");
    ASSERT_TRUE(qpdfCheck(pdf));
    const auto texts = pageTexts(pdf);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find("Letterhead"), std::string::npos);
    EXPECT_NE(texts[0].find("Front Ann"), std::string::npos);
    // Page index 2 is the first page of the second copy, so the static page has to be laid under
    // every copy, not just the first.
    EXPECT_NE(texts[2].find("Letterhead"), std::string::npos);
    // Page 2 of the document has no static text, so nothing but the merged text may show there.
    EXPECT_EQ(texts[1], "Back Bob");
    // The static PDF has the plain document name without a record range, which keeps it apart from
    // the result.
    EXPECT_EQ(std::filesystem::exists(outPath("Letter.pdf")), keep);
    // Both exports hid boxes; all of them print again.
    EXPECT_FALSE(xt::boxSuppressPrint(letterhead));
    EXPECT_FALSE(xt::boxSuppressPrint(first));
    std::filesystem::remove(outPath("Letter.pdf"));
  }
}

TEST_F(TwoPageRun, EachOutputPageGetsTheBackgroundOfTheRecordItsCopyShows) {
  build();
  std::vector<RowMapping> rows = people();
  const std::string a = writeBackground(dir, "BackdropA");
  const std::string c = writeBackground(dir, "BackdropC");
  // "Bg" and "BG" are two columns, as keys are case-sensitive: one names the background file, the
  // other the colour.
  rows[2].setValueForKey("Bg", a);  // Cid
  rows[4].setValueForKey("Bg", c);  // Eve; Gus has none
  for (RowMapping& r : rows)
    if (!r.containsKey("Bg")) r.setValueForKey("Bg", "");
  ActionData ad;
  setupRun(ad, rows, "Default");
  ad.keys = {"Name", "BG", "Bg"};
  ad.background = "Bg";
  ad.startNr = 3;  // copies show Cid/Dan, Eve/Fay, Gus/Hal
  ad.copiesTotal = 3;
  // Worked out after start and number of copies are set, since they decide which records the pages
  // show.
  ad.bgPaths = backgroundPathsForRun(ad);
  ASSERT_TRUE(ad.bgPaths);
  // There is one entry for each output page, and both pages of a copy take the background of the
  // copy's first record. Dan has no file of his own, yet his page gets the one of Cid.
  EXPECT_EQ(*ad.bgPaths, (std::vector<std::string>{a, a, c, c, "", ""}));
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  ASSERT_EQ(outcome.failure.text(), "");
  const auto texts = pageTexts(outcome.outputPath);
  ASSERT_EQ(texts.size(), 6u);
  const std::string expected[] = {"BackdropA", "BackdropA", "BackdropC", "BackdropC", "", ""};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (expected[i].empty()) {
      EXPECT_EQ(texts[i].find("Backdrop"), std::string::npos);
    } else {
      EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << texts[i];
    }
  }
}

TEST_F(TwoPageRun, OversetAndMissingPicturesAreReportedWithTheirPage) {
  build();
  // Four points of height cannot hold a line of this text, so it runs over whatever the name is.
  boxid tiny = box(2, xt::kContentText, 20, 100, 60, 104);
  xt::insertStoryChars(xt::storyOfBox(tiny), 0, u"<<Name>> has far too much text here");
  setFrameNumberForFrame(tiny, 2);
  ActionData ad;
  setupRun(ad, people(), "Default");
  ad.oversetAction = 1;
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  EXPECT_EQ(outcome.oversetPage, 2);
  // Stopped by its report, the run writes no result.
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.outputPath, "");
  EXPECT_FALSE(std::filesystem::exists(outputPathForRun(ad, "pdf")));
  // The text would run over on each copy, but the run stops at the first report, so there is one
  // message and not one for each copy.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], localizedFormat("oversetErr", 2));
  // Without this the text would still be too long in the second run, which is about the missing
  // picture alone.
  xt::deleteBox(tiny);

  messages.clear();
  informative.clear();
  boxid picture = box(2, xt::kContentPicture, 20, 100, 60, 140);
  setColNameForFrame(picture, "Photo");
  setFrameNumberForFrame(picture, 2);
  std::vector<RowMapping> rows = people();
  for (RowMapping& r : rows) r.setValueForKey("Photo", (dir / "nowhere.png").string());
  // A record that has been through a stopped run carries its results, so the second run starts
  // from a new one.
  ActionData ad2;
  setupRun(ad2, rows, "Default");
  ad2.missingImgAction = 1;
  doPersonalize(ad2, &outcome);
  EXPECT_EQ(outcome.missingPage, 2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], localizedFormat("missingPathErr", 2, 2));
  EXPECT_EQ(informative[0], (dir / "nowhere.png").string());
}

TEST_F(TwoPageRun, NeverSavedDocumentIsRefusedAndTheIdleCallbackComesBackOn) {
  makeDoc(1);
  // There is no save here, and that is what the run refuses.
  textBox(1, "<<Name>>", 1);
  const std::int32_t idle = xt::registerCallback(
      xt::CallbackKind::kIdle, [](xt::CallbackParams&) { return xt::HostErr(0); }, true);
  CallbackIds ids = callbackIds();
  // The run knows the idle callback by this entry. It has to be on again after the refusal too,
  // not just after a complete run.
  ids.idle = idle;
  setCallbackIds(ids);
  ActionData ad;
  setupRun(ad, names({"Ann"}), "Default");
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], stringForKey("fileNotSavedErr"));
  EXPECT_TRUE(outcome.outputPath.empty());
  EXPECT_TRUE(xt::callbackEnabled(idle));
}

// The run's failure texts name paths, which are shown as they are: a "%"
// in them is no format.
TEST_F(TwoPageRun, AFailureNamingAPathWithPercentSignsShowsThePathAsItIs) {
  makeDoc(1);
  textBox(1, "<<Name>>", 1);
  // Read as a format, "%%" would come out as a single "%", so the message would no longer match
  // the real path.
  const std::filesystem::path folder = dir / "50%% off";
  std::filesystem::create_directories(folder);
  // The name includes the folder, so the project lies in it, and the output folder is expected
  // next to the project file.
  save("50%% off/Letter");
  std::ofstream(folder / "Brevora") << "a file where the output folder goes";
  ActionData ad;
  setupRun(ad, names({"Ann"}), "Default");
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], localizedFormat("outputFolderErr", (folder / "Brevora").string()));
  EXPECT_TRUE(outcome.outputPath.empty());
}

// ---------------------------------------------------------------------------

TEST_F(TwoPageRun, DocumentOutputHasCopiesTimesPagesWithSeparateChainsAndFilledBoxes) {
  makeDoc(2);
  // A chain from page 1 to page 2, numbered on its first box.
  boxid head = textBox(1, "Dear <<Name>>, this letter continues on the next page.", 1);
  boxid tail = box(2, xt::kContentText, 20, 20, 280, 60);
  ASSERT_EQ(xt::changeTextChain(head, tail, xt::kChainLink), 0);
  boxid grouped = textBox(2, "PS <<Name>>", 1, 100, 140);
  boxid other = box(2, xt::kContentNone, 0, 180, 10, 190);
  ASSERT_NE(xt::groupBoxes({grouped, other}), nullptr);
  save();

  ActionData ad;
  // An empty PDF style asks for a merged document instead of a PDF.
  setupRun(ad, names({"Ann", "Bob", "Cid"}), "");
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  ASSERT_EQ(outcome.failure.text(), "");
  ASSERT_NE(outcome.mergedDoc, kNoDocRef);
  EXPECT_EQ(outcome.outputPath, outPath("Letter_1-3.qxp"));
  EXPECT_TRUE(std::filesystem::exists(outcome.outputPath));
  const DocRef merged = outcome.mergedDoc;
  EXPECT_EQ(xt::pageCount(merged), 6);
  EXPECT_EQ(outcome.copies, 3);
  const char* people[] = {"Ann", "Bob", "Cid"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::vector<boxid> heads, ps;
    // Copy k takes the pages 1 + 2k and 2 + 2k, so the third copy is on pages 5 and 6.
    for (boxid b : xt::boxesOfSpread(merged, std::int16_t(1 + 2 * k))) heads.push_back(b);
    ASSERT_EQ(heads.size(), 1u);
    const std::string text = utf8FromUTF16(xt::storyText(xt::storyOfBox(heads[0])));
    EXPECT_EQ(text, std::string("Dear ") + people[k] + ", this letter continues on the next page.");
    // Two boxes mean that the copy has a chain of its own. Chains joined across the copies would
    // count more and show one name in all of them.
    EXPECT_EQ(xt::boxesOfStory(xt::storyOfBox(heads[0])).size(), 2u);
    // The numbers are cleared in the merged document, so its boxes no longer count as places to
    // fill.
    EXPECT_EQ(frameNumberForFrame(heads[0]), 0);
    for (boxid b : xt::boxesOfSpread(merged, std::int16_t(2 + 2 * k)))
      if (xt::boxContentKind(b) == xt::kContentGroup)
        for (boxid m : xt::boxGroupMembers(b))
          if (xt::boxContentKind(m) == xt::kContentText) ps.push_back(m);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(utf8FromUTF16(xt::storyText(xt::storyOfBox(ps[0]))), std::string("PS ") + people[k]);
    EXPECT_EQ(frameNumberForFrame(ps[0]), 0);
  }
  // The run's own document is untouched.
  EXPECT_EQ(xt::pageCount(doc), 2);
  EXPECT_EQ(frameNumberForFrame(head), 1);
}

TEST_F(TwoPageRun, DocumentOutputPastTheHostsPageLimitIsRefusedBeforeWriting) {
  makeDoc(2);
  textBox(1, "<<Name>>", 1);
  save();
  ActionData ad;
  setupRun(ad, names({"Ann"}), "");
  // Half the limit plus one copy, at two pages each, is the smallest number of copies that passes
  // the limit, whether the limit is even or odd.
  ad.copiesTotal = xt::kMaxPages / 2 + 1;
  RunOutcome outcome;
  doPersonalize(ad, &outcome);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            localizedFormat("pageLimitErr", (xt::kMaxPages / 2 + 1) * 2, xt::kMaxPages));
  EXPECT_TRUE(outcome.outputPath.empty());
  EXPECT_FALSE(
      std::filesystem::exists(outPath("Letter_1-" + std::to_string(ad.copiesTotal) + ".qxp")));
  // A refused run must not leave a half-made merged project open in the host.
  EXPECT_EQ(xt::projectCount(), 1);
}

}  // namespace

namespace {

// The files a run reads: the project, the data file, every record's picture
// (a relative path from the data file's folder), the background PDFs; an
// output naming one of them through a link is caught, a new file is not.
TEST_F(TwoPageRun, TheRunsInputsAreItsProjectDataPicturesAndBackgrounds) {
  build();
  boxid picture = box(2, xt::kContentPicture, 20, 100, 60, 140);
  setColNameForFrame(picture, "Photo");
  setFrameNumberForFrame(picture, 2);
  namespace fs = std::filesystem;
  fs::create_directories(dir / "data" / "photos");
  const std::string photo = (dir / "data" / "photos" / "ann.png").string();
  std::ofstream(photo) << "png";
  std::vector<RowMapping> rows = people();
  rows[0].setValueForKey("Photo", "photos/ann.png");
  // This picture does not exist, and it is still expected in the list: inputs are what the records
  // name, whether or not the file is there.
  rows[1].setValueForKey("Photo", "/elsewhere/bob.png");
  ActionData ad;
  setupRun(ad, rows, "Default");
  // Saved again, since the picture box was added after build had written the file.
  ad.docPath = save();
  ad.dataPath = (dir / "data" / "people.csv").string();
  ad.bgPaths = std::vector<std::string>{"/bg/one.pdf", ""};
  const std::vector<std::string> inputs = runInputFiles(ad);
  for (const std::string& expected :
       {ad.docPath, ad.dataPath, photo, std::string("/elsewhere/bob.png"),
        std::string("/bg/one.pdf")})
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), expected), inputs.end()) << expected;
  const std::string link = (dir / "link.png").string();
  fs::create_symlink(photo, link);
  // The answer is the input as the list has it, not the link, so a message can name the file that
  // would be overwritten.
  EXPECT_EQ(inputNamedBy(link, inputs), photo);
  // An output path where nothing exists yet is the normal case and gives no match, not an error.
  EXPECT_EQ(inputNamedBy((dir / "new.pdf").string(), inputs), std::nullopt);
}

}  // namespace
