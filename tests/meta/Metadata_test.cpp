/*
 * Exercises small XML elements stored as bytes under one slug code, on text and picture boxes and
 * on whole documents, against a host reset around every fixture test. Values go in through the
 * typed setters and are checked twice, through the getters and as raw bytes read back by stored();
 * store() goes the other way and plants bytes for the getters to parse. The document's change
 * counter shows whether a setter really wrote, which its boolean result alone could not prove. The
 * last test uses no host and checks only the conversion between element and bytes.
 */
#include "meta/Metadata.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Files.h"
#include "support/Log.h"
#include "support/Paths.h"

namespace fs = std::filesystem;

namespace {

// Supplies a two-page project, boxes and raw access to the stored bytes. Both references start at
// -1, the value SetUp takes to mean that there is no current document.
class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting here as well as in TearDown keeps a test independent of whatever ran before it in
    // the same process.
    xt::resetHost();
    xt::DocumentSetup setup;
    setup.pageCount = 2;
    project_ = xt::newProject(setup);
    doc_ = xt::xtGetCurDocRef();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
    // document reference of -1.
    ASSERT_NE(doc_, -1);
  }
  void TearDown() override { xt::resetHost(); }

  // Every box gets the same bounds, so boxes on one spread lie on top of each other; the tests
  // here tell them apart by reference, not by position. The spec is only needed for the creation
  // and is released by the helper itself.
  boxid addBox(std::int16_t spread, std::int16_t kind = xt::kContentText) {
    xt::BoxSpecRef spec = xt::newBoxSpec(doc_, kind, 5);
    xt::setBoxSpecBounds(spec,
                         {xt::toFixed(10), xt::toFixed(10), xt::toFixed(60), xt::toFixed(110)});
    boxid box = xt::createBox(spec, spread);
    xt::disposeBoxSpec(spec);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot stand
    // in a function that returns a box.
    EXPECT_NE(box, nullptr);
    return box;
  }

  // The bytes stored under 'cDIC', or none.
  static std::optional<std::string> stored(xt::SlugCollectionRef slugs) {
    std::vector<std::uint8_t> bytes;
    // A nonzero status becomes nullopt, which keeps "nothing stored" apart from an entry that
    // holds just a NUL byte. The removal test depends on that difference.
    if (xt::getSlugData(slugs, kMetaDataCode, bytes) != 0) return std::nullopt;
    // Built from iterators, so embedded and trailing NUL bytes stay in the string and can be
    // compared.
    return std::string(bytes.begin(), bytes.end());
  }
  // Bypasses the setters, so malformed or foreign bytes can be stored too. A failed ASSERT leaves
  // only this helper; the calling test runs on.
  static void store(xt::SlugCollectionRef slugs, std::string_view bytes) {
    ASSERT_EQ(xt::setSlugData(slugs, kMetaDataCode,
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
              0);
  }
  // Only differences between two readings are meaningful; the tests never expect an absolute
  // count.
  std::uint64_t changes() const { return xt::docChangeCount(doc_); }

  ProjectRef project_ = -1;
  DocRef doc_ = -1;
};

using namespace std::string_literals;

}  // namespace

TEST_F(MetaTest, UntouchedBoxAndDocumentReadDefaults) {
  boxid box = addBox(1);
  EXPECT_EQ(frameNumberForFrame(box), 0);
  EXPECT_EQ(omrNumberForFrame(box), 0);
  EXPECT_FALSE(isOMRFrame(box));
  // A missing text on a box reads as an empty string, while the data path of a document reads as
  // nullopt below.
  EXPECT_EQ(colNameForFrame(box), "");
  EXPECT_EQ(dataPathForFrame(box), "");
  EXPECT_EQ(integerForNode(box, kFrameNum2Key, 0), 0);

  EXPECT_EQ(modeForDoc(doc_), 0);
  EXPECT_EQ(dataPathForDoc(doc_), std::nullopt);
  // With no entry stored, the default passed by the caller comes back, here 1 rather than 0.
  EXPECT_EQ(integerForDoc(doc_, kOffsetKey, 1), 1);
  EXPECT_EQ(stringForDoc(doc_, kPdfStyleKey), std::nullopt);
  EXPECT_EQ(stringForDoc(doc_, kSheetKey, ""), "");
  // A document without stored bytes still yields a usable empty root element, not a null one.
  EXPECT_EQ(xmlStringForNode(nodeForDoc(doc_)), "<Brevora/>");
  // Reading stores nothing.
  EXPECT_EQ(stored(xt::slugsForBox(box)), std::nullopt);
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)), std::nullopt);
}

TEST_F(MetaTest, StoredBytesAreCompactXmlWithOneNul) {
  boxid box = addBox(1);
  EXPECT_TRUE(setFrameNumberForFrame(box, 3));
  EXPECT_TRUE(setColNameForFrame(box, "Name"));
  // Children appear in the order in which they were first set. The s suffix matters: an ordinary
  // literal would end at its first NUL, and the terminator would drop out of the comparison.
  EXPECT_EQ(stored(xt::slugsForBox(box)),
            "<Brevora><frameNum>3</frameNum><colName>Name</colName></Brevora>\0"s);

  EXPECT_TRUE(setDataPathForDoc(doc_, "/data/a.csv"));
  EXPECT_TRUE(setModeForDoc(doc_, 1));
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)),
            "<Brevora><path>/data/a.csv</path><mode>1</mode></Brevora>\0"s);
  EXPECT_EQ(modeForDoc(doc_), 1);
  EXPECT_EQ(dataPathForDoc(doc_), "/data/a.csv");
}

TEST_F(MetaTest, SpecialCharactersSurviveAWriteAndARead) {
  boxid box = addBox(1);
  // Each value is one that careless XML handling loses: markup characters, a bare carriage return
  // that parsers turn into a line feed, the CDATA end mark, and text of nothing but white space,
  // which pugixml drops by default.
  const std::string values[] = {"a & b",
                                "<<Name>>",
                                "\"quoted\" 'single'",
                                "line\r\nbreak\rend",
                                "  spaced  ",
                                "Grüße €",
                                "]]>",
                                " ",
                                "\t\r\n "};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // The same two keys are overwritten in each round, so this also covers replacing one awkward
    // value by another.
    setStringForDoc(doc_, kBackgroundKey, v);
    EXPECT_EQ(stringForDoc(doc_, kBackgroundKey), v);
    setColNameForFrame(box, v);
    EXPECT_EQ(colNameForFrame(box), v);
  }
}

// A temporary folder for saved projects.
std::string tempDir(const std::string& name) {
  // The folder is emptied first, so a project saved by an earlier run cannot be mistaken for this
  // one's. Callers pass different names to stay out of each other's way.
  fs::path dir = fs::path(BREVORA_BINARY_DIR) / "tests" / "meta" / "tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

TEST_F(MetaTest, DocumentSettersWriteOnlyOnChange) {
  ASSERT_TRUE(setStringForDoc(doc_, kPdfStyleKey, "Default"));
  ASSERT_TRUE(setModeForDoc(doc_, 0));  // absent before, so a change
  // Saving clears the changed flag. Without this step the flag would still be set by the two
  // writes above, and the later checks on it would show nothing.
  ASSERT_EQ(xt::saveProjectAs(project_, tempDir("unchanged") + "/P.qxp"), 0);
  ASSERT_FALSE(xt::docIsChanged(doc_));
  const auto before = changes();
  const auto bytes = stored(xt::slugsForDoc(doc_));

  EXPECT_FALSE(setStringForDoc(doc_, kPdfStyleKey, "Default"));
  EXPECT_FALSE(setModeForDoc(doc_, 0));
  // The general integer setter reaches the same entry as setModeForDoc, so it too finds the 0
  // already stored and writes nothing.
  EXPECT_FALSE(setIntegerForDoc(doc_, kModeKey, 0));
  EXPECT_EQ(changes(), before);
  EXPECT_FALSE(xt::docIsChanged(doc_));
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)), bytes);

  EXPECT_TRUE(setStringForDoc(doc_, kPdfStyleKey, "Web"));
  EXPECT_GT(changes(), before);
  EXPECT_TRUE(xt::docIsChanged(doc_));
}

TEST_F(MetaTest, WholeDocumentElementIsAlwaysWritten) {
  ASSERT_EQ(xt::saveProjectAs(project_, tempDir("always") + "/P.qxp"), 0);
  const auto before = changes();
  // Unlike the setters for single keys, storing the whole element does not compare first: writing
  // back what was just read counts as a change and turns "nothing stored" into an explicit empty
  // element.
  EXPECT_TRUE(setNodeForDoc(doc_, nodeForDoc(doc_)));
  EXPECT_GT(changes(), before);
  EXPECT_TRUE(xt::docIsChanged(doc_));
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)), "<Brevora/>\0"s);
}

TEST_F(MetaTest, BoxElementIsWrittenOnlyWhenItsTextChanges) {
  boxid box = addBox(1);
  ASSERT_TRUE(setFrameNumberForFrame(box, 2));
  auto before = changes();
  EXPECT_FALSE(setFrameNumberForFrame(box, 2));
  // On a box an absent name and an empty one count as equal, so no colName child is added. The
  // document setters differ: there, setting mode 0 where no mode was stored is a write.
  EXPECT_FALSE(setColNameForFrame(box, ""));  // reads "" already
  // For boxes even the whole element is compared with the stored text before writing, in contrast
  // to setNodeForDoc.
  EXPECT_FALSE(setNodeForFrame(box, nodeForFrame(box)));
  EXPECT_FALSE(setIntegerForNode(box, kFrameNumKey, 2));
  EXPECT_EQ(changes(), before);

  // Emptying a box that holds nothing writes nothing either.
  boxid empty = addBox(1);
  before = changes();
  // A null node serializes to a lone NUL, so a plain byte comparison with "no entry" would see a
  // difference. The box must nevertheless stay without an entry.
  EXPECT_FALSE(setNodeForFrame(empty, pugi::xml_node()));
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(stored(xt::slugsForBox(empty)), std::nullopt);

  EXPECT_TRUE(setFrameNumberForFrame(box, 5));
  EXPECT_GT(changes(), before);
}

TEST_F(MetaTest, FrameNumber2MovesTheOmrNumberOfOmrBoxesOnly) {
  boxid omr = addBox(1), plain = addBox(1);
  ASSERT_TRUE(setOmrNumberForFrame(omr, 4));
  // The OMR box starts with both numbers at 4, so the move to 7 below has to show in each of them.
  ASSERT_TRUE(setFrameNumberForFrame(omr, 4));
  EXPECT_TRUE(isOMRFrame(omr));

  const auto before = changes();
  EXPECT_TRUE(setFrameNumberForFrame2(omr, 7));
  EXPECT_EQ(frameNumberForFrame(omr), 7);
  EXPECT_EQ(omrNumberForFrame(omr), 7);
  // Measures what one call costs on the OMR box, where two values change. The plain box changes
  // only one value, so the later total of twice this amount holds only if both values went out in
  // a single write. With two writes for the OMR box the total would be 3, not 4.
  const auto oneWrite = changes() - before;

  EXPECT_TRUE(setFrameNumberForFrame2(plain, 7));
  EXPECT_EQ(frameNumberForFrame(plain), 7);
  EXPECT_EQ(omrNumberForFrame(plain), 0);
  EXPECT_EQ(stored(xt::slugsForBox(plain)), "<Brevora><frameNum>7</frameNum></Brevora>\0"s);
  EXPECT_EQ(changes() - before, 2 * oneWrite);  // one write each

  // Frame number 0 on an OMR box ends it being one.
  EXPECT_TRUE(setFrameNumberForFrame2(omr, 0));
  EXPECT_FALSE(isOMRFrame(omr));
}

TEST_F(MetaTest, RefusedWriteIsLoggedAndChangesNothing) {
  const std::string folder = documentsFolder() + "/refused";
  // Removes the log of an earlier run, whose lines would otherwise be counted below.
  removeFile(folder + "/Brevora.txt");
  setupLog(true, 0, std::string("refused"));
  boxid box = addBox(1);
  // Stores 1 first, so the value that survives the refused write can be told from the default of
  // 0.
  ASSERT_TRUE(setFrameNumberForFrame(box, 1));
  const auto before = changes();

  // The refusal is a switch on the host, not on the box, so it also hits the document write. It is
  // turned off again before the results are read.
  xt::setSlugWritesRefused(true);
  EXPECT_FALSE(setFrameNumberForFrame(box, 2));
  // Storing a document element normally writes even without a change, so a false result here can
  // only come from the refusal.
  EXPECT_FALSE(setNodeForDoc(doc_, pugi::xml_node()));
  xt::setSlugWritesRefused(false);
  // Logging is stopped before the file is read, so that the count works on a finished log.
  stopLog();

  EXPECT_EQ(frameNumberForFrame(box), 1);
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)), std::nullopt);
  EXPECT_EQ(changes(), before);
  const std::optional<std::string> log = dataWithContentsOfFile(folder + "/Brevora.txt");
  ASSERT_TRUE(log);
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = log->find("Brevora::\t####\tsetStringForKey (XT)\n", at)) != std::string::npos; ++at)
    ++lines;
  // One line for each of the two refused writes, the box's and the document's.
  EXPECT_EQ(lines, 2u) << *log;
}

namespace {

// `levels` elements nested in one another.
std::string nested(int levels) {
  // nested(2) gives "<a><a></a></a>". Placed directly under the root, which is level 1, nested(n)
  // reaches level n + 1, so kXmlMaxDepth - 1 just fits and kXmlMaxDepth is one level too deep.
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<a>";
  for (int i = 0; i < levels; ++i) s += "</a>";
  return s;
}

}  // namespace

TEST_F(MetaTest, StoredTextIsReadUpToItsFirstNul) {
  boxid box = addBox(1);
  // The cases fall into three groups. Numbers are read leniently: leading digits count ("12abc"
  // gives 12), text without any gives 0, too large a value stops at 2147483647, and the first of
  // two equal keys wins. The name of the root does not matter. Anything that is not one
  // well-formed element, comments and white space around it aside, reads as if nothing were
  // stored.
  struct Case {
    std::string bytes;
    int frameNum;
    std::string colName;
  } cases[] = {
      {"<Brevora><frameNum>4</frameNum></Brevora>\0<garbage"s, 4, ""},
      {"<Brevora><frameNum>4</frameNum></Brevora>"s, 4, ""},  // no NUL at all
      {"<Other><frameNum>2</frameNum><colName>Firma</colName></Other>\0"s, 2, "Firma"},
      {"<Brevora><frameNum>12abc</frameNum></Brevora>\0"s, 12, ""},
      {"<Brevora><frameNum>abc</frameNum></Brevora>\0"s, 0, ""},
      {"<Brevora><frameNum>-3</frameNum><frameNum>9</frameNum></Brevora>\0"s, -3, ""},
      {"<Brevora><frameNum>99999999999</frameNum></Brevora>\0"s, 2147483647, ""},
      {"<Brevora><frameNum>5</frameNum>"s, 0, ""},  // truncated: not XML
      {"\0<Brevora><frameNum>5</frameNum></Brevora>"s, 0, ""},
      {"not xml at all"s, 0, ""},
      // Not well-formed: read as empty, not as its first element.
      {"<Brevora><frameNum>5</frameNum></Brevora><x/>"s, 0, ""},
      {"<Brevora><frameNum>5</frameNum></Brevora>junk"s, 0, ""},
      {"junk<Brevora><frameNum>5</frameNum></Brevora>"s, 0, ""},
      {"<Brevora><frameNum a='1' a='2'>5</frameNum></Brevora>"s, 0, ""},
      {"<Brevora><frameNum>5</frameNum></Brevora><![CDATA[x]]>"s, 0, ""},
      {"<!--c--><Brevora><frameNum>5</frameNum></Brevora>\n"s, 5, ""},
      {"<Brevora><colName> </colName></Brevora>"s, 0, " "},
      {""s, 0, ""},
      // Nested beyond the limit (the root is level 1): read as empty.
      {"<Brevora><frameNum>5</frameNum>" + nested(kXmlMaxDepth - 1) + "</Brevora>", 5, ""},
      {"<Brevora><frameNum>5</frameNum>" + nested(kXmlMaxDepth) + "</Brevora>", 0, ""},
      {"<Brevora><frameNum>5</frameNum><colName>" + nested(100000) + "</colName></Brevora>", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // All cases reuse one box, so the getters have to follow the bytes stored last; a value
    // remembered from the case before would show up here.
    store(xt::slugsForBox(box), c.bytes);
    EXPECT_EQ(frameNumberForFrame(box), c.frameNum);
    EXPECT_EQ(colNameForFrame(box), c.colName);
  }
}

TEST_F(MetaTest, SettingAKeyChangesItsFirstChildOrAppends) {
  boxid box = addBox(1);
  // Plants a foreign root name and a doubled key. The writes must keep the root's name, change
  // only the first colName, leave the second alone and append the missing frameNum at the end.
  store(xt::slugsForBox(box), "<Other><colName>A</colName><colName>B</colName></Other>\0"s);
  EXPECT_TRUE(setColNameForFrame(box, "C"));
  EXPECT_TRUE(setFrameNumberForFrame(box, 1));
  EXPECT_EQ(stored(xt::slugsForBox(box)),
            "<Other><colName>C</colName><colName>B</colName><frameNum>1</frameNum></Other>\0"s);
}

TEST_F(MetaTest, RemovalEmptiesTheDocumentAndEveryBox) {
  // The untouched box never gets metadata and serves as the control: removal must not leave an
  // entry on it.
  boxid a = addBox(1), b = addBox(2, xt::kContentPicture), untouched = addBox(2);
  setDataPathForDoc(doc_, "/data/a.csv");
  setModeForDoc(doc_, 1);
  XmlElement doc = nodeForDoc(doc_);
  addStringNode(nodeForKey(doc, kRulesKey), "Anrede", "Herr");
  // The rule was added to the element held in memory; it reaches the document's stored bytes
  // through this call.
  setNodeForDoc(doc_, doc);
  setFrameNumberForFrame(a, 1);
  setColNameForFrame(b, "Logo");
  // Boxes the walk does not list on their own: a group's members and a box
  // anchored in text.
  boxid member = addBox(1, xt::kContentNone), other = addBox(1, xt::kContentNone);
  ASSERT_TRUE(xt::groupBoxes({member, other}));
  setFrameNumberForFrame(member, 5);
  setOmrNumberForFrame(member, 5);
  // The story needs text before the box can be anchored at position 2 inside it.
  ASSERT_EQ(xt::insertStoryChars(xt::storyOfBox(a), 0, u"text"), 0);
  boxid anchored =
      xt::anchorNewBox(xt::storyOfBox(a), 2, xt::kContentPicture, xt::toFixed(20), xt::toFixed(20));
  ASSERT_TRUE(anchored);
  setColNameForFrame(anchored, "Photo");

  // The result is -1 here, for a single box and even for a null box.
  EXPECT_EQ(removeMetaData(doc_), -1);
  EXPECT_EQ(frameNumberForFrame(member), 0);
  EXPECT_FALSE(isOMRFrame(member));
  EXPECT_EQ(colNameForFrame(anchored), "");
  EXPECT_EQ(modeForDoc(doc_), 0);
  EXPECT_EQ(dataPathForDoc(doc_), std::nullopt);
  EXPECT_FALSE(xmlElementForName(nodeForDoc(doc_), kRulesKey));
  // Three end states are told apart: the document keeps an empty element, a box that had metadata
  // keeps a lone NUL, and a box that had none still has no entry.
  EXPECT_EQ(stored(xt::slugsForDoc(doc_)), "<Brevora/>\0"s);
  EXPECT_EQ(stored(xt::slugsForBox(a)), "\0"s);
  EXPECT_EQ(stored(xt::slugsForBox(b)), "\0"s);
  EXPECT_EQ(stored(xt::slugsForBox(untouched)), std::nullopt);
  EXPECT_EQ(frameNumberForFrame(a), 0);
  EXPECT_EQ(colNameForFrame(b), "");
}

TEST_F(MetaTest, RemovalOfOneBox) {
  boxid a = addBox(1), b = addBox(1);
  setFrameNumberForFrame(a, 1);
  setFrameNumberForFrame(b, 2);
  setModeForDoc(doc_, 1);
  // The overload for one box must leave the other box and the document's own entry as they were.
  EXPECT_EQ(removeMetaData(a), -1);
  EXPECT_EQ(frameNumberForFrame(a), 0);
  EXPECT_EQ(frameNumberForFrame(b), 2);
  EXPECT_EQ(modeForDoc(doc_), 1);
}

TEST_F(MetaTest, NoCollectionReadsEmptyAndIgnoresWrites) {
  EXPECT_EQ(frameNumberForFrame(nullptr), 0);
  EXPECT_FALSE(setFrameNumberForFrame(nullptr, 3));
  // removeMetaData takes either a document or a box; the cast states that the box form is meant.
  EXPECT_EQ(removeMetaData(static_cast<boxid>(nullptr)), -1);
  // 4711 refers to no open document, so writes are refused and reads give nothing.
  EXPECT_FALSE(setStringForDoc(4711, kPathKey, "x"));
  EXPECT_EQ(stringForDoc(4711, kPathKey), std::nullopt);

  boxid box = addBox(1);
  // From here on the box and document references are stale. Getters and setters have to notice
  // that themselves and treat them like a missing collection.
  xt::closeProject(project_);
  EXPECT_FALSE(setFrameNumberForFrame(box, 3));
  EXPECT_EQ(frameNumberForFrame(box), 0);
  EXPECT_FALSE(setNodeForDoc(doc_, pugi::xml_node()));
}

TEST_F(MetaTest, MetadataTravelsWithTheSavedProject) {
  boxid box = addBox(2);
  // Box references do not outlive the host's reset, so the box is found again by its local id,
  // which is saved with the project.
  const std::int32_t id = xt::boxLocalId(box);
  setFrameNumberForFrame(box, 6);
  setColNameForFrame(box, "Straße & Nr.");
  setStringForDoc(doc_, kPdfStyleKey, "Default");
  const std::string path = tempDir("travel") + "/Letter.qxp";
  ASSERT_EQ(xt::saveProjectAs(project_, path), 0) << xt::lastProjectError();
  // Drops the project from memory; whatever is read afterwards can only have come from the file.
  xt::resetHost();

  ASSERT_EQ(xt::openProjectFile(path), 0) << xt::lastProjectError();
  const DocRef doc = xt::xtGetCurDocRef();
  boxid again = xt::boxWithLocalId(doc, id);
  EXPECT_EQ(frameNumberForFrame(again), 6);
  EXPECT_EQ(colNameForFrame(again), "Straße & Nr.");
  EXPECT_EQ(stringForDoc(doc, kPdfStyleKey), "Default");
}

// ---------------------------------------------------------------------------
// The stored form without a host

TEST(MetaDataBytes, SerializeAndParse) {
  // Even without an element the terminating NUL is written. This is the form left on a box whose
  // metadata was removed.
  EXPECT_EQ(metaDataBytesForNode(pugi::xml_node()), "\0"s);
  XmlElement e = newMetaDataNode();
  EXPECT_EQ(metaDataBytesForNode(e), "<Brevora/>\0"s);
  setStringForKey(e, "colName", "a<b");
  EXPECT_EQ(metaDataBytesForNode(e), "<Brevora><colName>a&lt;b</colName></Brevora>\0"s);

  XmlElement back = nodeWithMetaDataBytes(metaDataBytesForNode(e));
  EXPECT_EQ(stringForKey(back, "colName", ""), "a<b");
  // Comments and declarations around the element are not kept.
  XmlElement decl = nodeWithMetaDataBytes("<?xml version=\"1.0\"?><!--x--><B><a>1</a></B>"s);
  // The root is kept under its own name, B, and not renamed to the usual one.
  EXPECT_EQ(xmlStringForNode(decl), "<B><a>1</a></B>");
  EXPECT_EQ(std::string(metaDataText("ab\0cd"s)), "ab");
}
