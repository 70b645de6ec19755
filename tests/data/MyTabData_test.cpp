// The table model: loading files by type, reloading, row mappings.

#include "data/MyTabData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Localization.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own scratch folder, named after the running test and placed under the working
// folder, and collects alerts in alerts_ instead of showing them. Tests can therefore check which
// messages a load raised, or that it raised none.
class TabDataFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::current_path() /
        ("tabdata-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short never reached TearDown, so its folder may still hold files; they
    // are removed before the new one is created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sink captures this fixture, so the one it replaces is kept and put back in TearDown.
    // Otherwise a later alert would call into a destroyed object.
    previous_ = setMessageSink([this](const Alert& a) {
      alerts_.push_back(a);
      return kAlertDefault;
    });
  }
  void TearDown() override {
    setMessageSink(previous_);
    setMsg2Text(std::nullopt);
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when its path is returned. Binary mode keeps CR, LF and NUL bytes as given,
    // and writing the same name again replaces the old content.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Moves the file's modification time by the given seconds.
  static void touch(const std::string& path, int seconds) {
    // The shift starts from the file's present time, so a rewrite that falls within the same clock
    // tick as the first write still shows as a change.
    auto t = fs::last_write_time(path);
    fs::last_write_time(path, t + std::chrono::seconds(seconds));
  }

  fs::path dir_;
  std::vector<Alert> alerts_;
  MessageSink previous_;
};

// Without a path there is no table at all, whereas a path to a missing file still yields an empty
// table that remembers it.
TEST_F(TabDataFiles, NoPathGivesNoTable) {
  EXPECT_EQ(MyTabData::tabDataWithFile(std::nullopt, std::nullopt), nullptr);
}

// The expectations are tied to the example file in the source tree: changing its header, its
// number of records or its first record means changing them here too.
TEST_F(TabDataFiles, ReadsTheExampleAddresses) {
  auto t = MyTabData::tabDataWithFile(
      std::string(BREVORA_SOURCE_DIR) + "/examples/letter/addresses.csv", std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->separator(), ";");
  EXPECT_EQ(t->keys(), (std::vector<std::string>{"Title", "Name", "Company", "Street", "ZIP",
                                                 "City", "Country"}));
  EXPECT_EQ(t->numberOfRows(), 20);
  EXPECT_FALSE(t->numColsMismatch());
  // Windows-1252 decoded, CR LF gone from the last column.
  EXPECT_EQ(t->mappingForRow(0)->stringForKey("Name"), "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(t->mappingForRow(0)->stringForKey("Country"), "Deutschland");
  bool anker = false;
  for (const auto& row : t->rows())
    anker |= row.stringForKey("Company") ==
             "B\xC3\xA4"
             "ckerei \"Zum Anker\", Inh. M\xC3\xBCller";
  EXPECT_TRUE(anker);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(TabDataFiles, FileIsDecodedBeforeItIsSplit) {
  // "Name;Stadt / Jürgen;Köln" in the encodings a data file comes in. UTF-16
  // holds NUL bytes and the separator only as two bytes: both must be
  // decoded away before the separator walk and the NUL cut.
  const std::string utf16le(
      "\xFF\xFEN\0a\0m\0e\0;\0S\0t\0a\0d\0t\0\r\0\n\0J\0\xFC\0r\0g\0e\0n\0;"
      "\0K\0\xF6\0l\0n\0",
      48);
  // The same record in different bytes: ü is FC in Windows-1252, 9F in Mac Roman and C3 BC in
  // UTF-8, so the names match only if the right encoding was found. The UTF-16 text needs its
  // explicit length because it holds NULs: 2 bytes of mark, 24 for the header with CR LF, 22 for
  // the record, 48 together.
  const struct {
    const char* name;
    std::string bytes;
    TextEncoding encoding;  // the one the table records
  } cases[] = {
      {"windows-1252", "Name;Stadt\r\nJ\xFCrgen;K\xF6ln\r\n", TextEncoding::WindowsLatin1},
      {"mac-roman", "Name;Stadt\rJ\x9Frgen;K\x9Aln\r", TextEncoding::MacRoman},
      {"utf-8 with mark", "\xEF\xBB\xBFName;Stadt\nJ\xC3\xBCrgen;K\xC3\xB6ln\n",
       TextEncoding::UTF8},
      {"utf-8", "Name;Stadt\nJ\xC3\xBCrgen;K\xC3\xB6ln\n", TextEncoding::UTF8},
      {"utf-16le with mark", utf16le, TextEncoding::UTF16LE},
  };
  for (const auto& [name, bytes, encoding] : cases) {
    SCOPED_TRACE(name);
    auto t = MyTabData::tabDataWithFile(write("d.csv", bytes), std::nullopt);
    EXPECT_EQ(t->encoding(), encoding);
    EXPECT_EQ(t->separator(), ";");
    EXPECT_EQ(t->keys(), (std::vector<std::string>{"Name", "Stadt"}));
    ASSERT_EQ(t->numberOfRows(), 1);
    EXPECT_EQ(t->mappingForRow(0)->stringForKey("Name"), "J\xC3\xBCrgen");
    EXPECT_EQ(t->mappingForRow(0)->stringForKey("Stadt"), "K\xC3\xB6ln");
  }
}

TEST_F(TabDataFiles, MissingFileShowsPathNotFound) {
  std::string p = (dir_ / "gone.csv").string();
  auto t = MyTabData::tabDataWithFile(p, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->numberOfRows(), 0);
  EXPECT_EQ(t->path(), p);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, stringForKey("pathNotFoundErr"));
  EXPECT_EQ(alerts_[0].informative, p);
}

TEST_F(TabDataFiles, EmptyPathShowsNothing) {
  MyTabData t;
  t.setupWithFile("", std::nullopt);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(t.numberOfRows(), 0);
}

TEST_F(TabDataFiles, TypeComesFromTheExactExtension) {
  const std::string text = "A\tB\n1\t2\n";
  // The same tab-separated text goes into each file, so only the name decides. As .xlsx it is
  // taken for a workbook and fails with excelErr; the upper-case extension does not match and is
  // read as text.
  struct {
    const char* name;
    bool workbook;
  } cases[] = {
      {"t.csv", false}, {"t.xlsx", true}, {"t.XLSX", false}, {"t.dat", false}, {"noext", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's list spans the whole test, so it is emptied to count the alerts of this case
    // alone.
    alerts_.clear();
    auto t = MyTabData::tabDataWithFile(write(c.name, text), std::nullopt);
    if (c.workbook) {
      ASSERT_EQ(alerts_.size(), 1u);
      EXPECT_EQ(alerts_[0].message, stringForKey("excelErr"));
      EXPECT_EQ(t->numberOfRows(), 0);
    } else {
      EXPECT_TRUE(alerts_.empty());
      EXPECT_EQ(t->numberOfRows(), 1);
      EXPECT_EQ(t->separator(), "\t");
    }
  }
}

TEST_F(TabDataFiles, UnreadableInputGivesNoRecords) {
  // A folder with a data file's name exists as a path but has no text to read.
  fs::create_directories(dir_ / "folder.csv");
  auto t = MyTabData::tabDataWithFile((dir_ / "folder.csv").string(), std::nullopt);
  EXPECT_EQ(t->numberOfRows(), 0);
  EXPECT_TRUE(t->keys().empty());
  auto e = MyTabData::tabDataWithFile(write("empty.csv", ""), std::nullopt);
  EXPECT_EQ(e->numberOfRows(), 0);
  EXPECT_TRUE(e->keys().empty());
}

TEST_F(TabDataFiles, ModifiedFileIsReadAgainOnce) {
  std::string p = write("d.csv", "A\n1\n");
  auto t = MyTabData::tabDataWithFile(p, std::nullopt);
  EXPECT_FALSE(t->wasModified());
  write("d.csv", "A\n1\n2\n");
  touch(p, 10);
  // The question itself reads the file again and records the new state, which is why the rows are
  // already there on the next line and a second call answers no.
  EXPECT_TRUE(t->wasModified());
  EXPECT_EQ(t->numberOfRows(), 2);
  EXPECT_FALSE(t->wasModified());
}

TEST_F(TabDataFiles, HeldRowsOutliveAReloadOfTheirTable) {
  // Rows are shared by reference: a placeholder or a run may hold one while
  // the table is read again (or goes away).
  std::string p = write("d.csv", "Name;City\nAnna;K\xC3\xB6ln\nBob;Paris\n");
  auto t = MyTabData::tabDataWithFile(p, std::nullopt);
  RowMapping held = *t->mappingForRow(1);
  RowMapping extended = *t->mappingForRow(0);
  extended.setValueForKey("Picture", "a.png");
  write("d.csv", "Other\nx\n");
  touch(p, 10);
  ASSERT_TRUE(t->wasModified());
  EXPECT_EQ(t->keys(), (std::vector<std::string>{"Other"}));
  t.reset();
  EXPECT_EQ(held.stringForKey("Name"), "Bob");
  EXPECT_EQ(held.stringForKey("City"), "Paris");
  EXPECT_EQ(extended.entries(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Name", "Anna"}, {"City", "K\xC3\xB6ln"}, {"Picture", "a.png"}}));
  RowMapping copy = held;
  // Dropping one holder must not take the record away from its copy, even though the table is
  // already gone.
  held = RowMapping();
  EXPECT_EQ(copy.stringForKey("Name"), "Bob");
}

TEST_F(TabDataFiles, ReReadThatDecodesNothingEmptiesTheTable) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: the file is gone
  } cases[] = {
      {"empty", ""},
      {"utf-16 with an unpaired surrogate", std::string("\xFF\xFE\x00\xD8", 4)},
      {"gone", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting table differs from an empty one in each checked property: a semicolon as
    // separator and a short last record that sets the mismatch flag. A value left over from the
    // first read would show.
    std::string p = write("d.csv", "A;B\n1;2\n3\n");
    auto t = MyTabData::tabDataWithFile(p, std::nullopt);
    ASSERT_EQ(t->separator(), ";");
    ASSERT_TRUE(t->numColsMismatch());
    if (c.bytes)
      write("d.csv", *c.bytes);
    else
      fs::remove(p);
    t->reloadWithSheet(std::nullopt);
    EXPECT_EQ(t->numberOfRows(), 0);
    EXPECT_TRUE(t->keys().empty());
    EXPECT_EQ(t->separator(), "\t");
    EXPECT_FALSE(t->numColsMismatch());
    // Zero bytes still decode, as empty UTF-8 text, so an encoding is recorded. A failed decode or
    // a missing file leaves none.
    if (c.bytes && c.bytes->empty())
      EXPECT_EQ(t->encoding(), TextEncoding::UTF8);
    else
      EXPECT_EQ(t->encoding(), std::nullopt);
  }
}

TEST_F(TabDataFiles, ShallReload) {
  std::string p = write("d.csv", "A\n1\n");
  auto t = MyTabData::tabDataWithFile(p, std::nullopt);
  EXPECT_TRUE(t->shallReload(p, std::string()));  // a text table has no sheet
  EXPECT_TRUE(t->shallReload(p, std::nullopt));
  EXPECT_TRUE(t->shallReload(p + "x", std::string()));
  EXPECT_TRUE(t->shallReload(std::nullopt, std::nullopt));
  // With a matching sheet only a changed file answers yes.
  t->setSheet("S");
  EXPECT_FALSE(t->shallReload(p, std::string("S")));
  touch(p, 10);
  EXPECT_TRUE(t->shallReload(p, std::string("S")));
}

// With one record only index 0 is valid. One past the end and negative indexes give null, so
// callers have to check the pointer.
TEST_F(TabDataFiles, MappingForRowOutsideTheRecords) {
  auto t = MyTabData::tabDataWithFile(write("d.csv", "A\n1\n"), std::nullopt);
  EXPECT_NE(t->mappingForRow(0), nullptr);
  EXPECT_EQ(t->mappingForRow(1), nullptr);
  EXPECT_EQ(t->mappingForRow(-1), nullptr);
}

TEST(RowMapping, AddedEntriesShadowAndFollowStoredOnes) {
  MyTabData t;
  t.setSeparator(";");
  t.setupWithString("Name;City\nBob;Paris\n");
  // This is a reference into the table, so the entries set through it are also seen through
  // mappingForRow below.
  RowMapping& row = t.rows()[0];
  row.setValueForKey("Photo", "/tmp/image1.png");
  row.setValueForKey("City", "Lyon");
  // City was set after Photo but keeps its stored place, second, with the new value; only the new
  // key goes to the end. The replaced key counts once, hence three entries.
  EXPECT_EQ(row.entries(), (std::vector<std::pair<std::string, std::string>>{
                               {"Name", "Bob"}, {"City", "Lyon"}, {"Photo", "/tmp/image1.png"}}));
  EXPECT_EQ(row.count(), 3u);
  // A copy is independent of the row it came from.
  RowMapping copy = row;
  copy.setValueForKey("Name", "Ann");
  EXPECT_EQ(row.stringForKey("Name"), "Bob");
  EXPECT_EQ(copy.stringForKey("Name"), "Ann");
  EXPECT_EQ(t.mappingForRow(0)->stringForKey("Photo"), "/tmp/image1.png");
  EXPECT_EQ(row.stringForKey("Missing", "-"), "-");
}

TEST(RowMapping, OwnEntriesWithoutAStore) {
  // A repeated key keeps its first place and takes its last value: B, A, B becomes B = 3, then A =
  // 1.
  RowMapping a = RowMapping::withEntries({{"B", "2"}, {"A", "1"}, {"B", "3"}});
  EXPECT_EQ(a.allKeys(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(a.stringForKey("B"), "3");
  MyTabData t;
  t.setSeparator(";");
  t.setupWithString("A;B\n1;3\n");
  // Equality looks at keys and values, not at their order or where they are kept: B, A here equals
  // the table's A, B.
  EXPECT_EQ(a, t.rows()[0]);
  EXPECT_EQ(a.description(), "{B = \"3\"; A = \"1\"}");
}

}  // namespace

namespace {

// Relative paths in the records are taken from the data file's folder; the
// working folder plays no part once the table knows its file.
TEST(DataFolder, RelativePathsOfTheRecordsAreTakenFromTheDataFilesFolder) {
  MyTabData table;
  EXPECT_EQ(table.baseFolder(), "");
  table.setPath(std::string("/jobs/badges/./people.csv"));
  EXPECT_EQ(table.baseFolder(), "/jobs/badges");
  // A relative data file path is completed from the working folder, so the base folder comes out
  // absolute.
  table.setPath(std::string("sub/people.csv"));
  EXPECT_EQ(table.baseFolder(), (fs::current_path() / "sub").string());

  struct Case {
    const char* folder;
    const char* value;
    const char* path;
  };
  // A relative value is joined to the folder and its dot parts are resolved: "../shared/bg.pdf"
  // removes "badges" and gives /jobs/shared/bg.pdf. An absolute value ignores the folder, an empty
  // value stays empty instead of naming the folder, and without a folder the value is returned as
  // it is.
  for (const Case& c : std::vector<Case>{
           {"/jobs/badges", "photos/ada.png", "/jobs/badges/photos/ada.png"},
           {"/jobs/badges", "./photos/../logo.png", "/jobs/badges/logo.png"},
           {"/jobs/badges", "../shared/bg.pdf", "/jobs/shared/bg.pdf"},
           {"/jobs/badges", "/elsewhere/ada.png", "/elsewhere/ada.png"},
           {"/jobs/badges", "", ""},
           {"", "photos/ada.png", "photos/ada.png"},
       }) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.value);
    EXPECT_EQ(pathInFolder(c.folder, c.value), c.path);
  }
}

}  // namespace
