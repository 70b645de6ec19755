// Database sources: SQLite files made with the sqlite3 program, query files
// for PostgreSQL (their first line), and a delimited file read in the
// encoding the user names.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/MyTabData.h"
#include "support/Localization.h"

namespace {

namespace fs = std::filesystem;

// The bytes come back untranslated, so that pictures and databases can be compared exactly. A file
// that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder named after it, a TMPDIR inside that folder, and a message sink that
// collects alerts instead of showing them. TMPDIR and the sink belong to the whole process, so
// TearDown must put both back; the sink also captures this and must not outlive the fixture.
class DatabaseFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before dir_ is set, and GoogleTest still calls TearDown
    // afterwards.
    if (std::system("sqlite3 -version > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "the sqlite3 program is not installed (Debian package sqlite3)";
    dir_ =
        fs::current_path() /
        ("database-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an interrupted run would break the next one: sqlite3 would open the old
    // database, and CREATE TABLE would fail on a table already there.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // Pictures taken from blobs go to the private temporary folder: this test's own.
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    previous_ = setMessageSink([this](const Alert& a) {
      alerts_.push_back(a);
      return kAlertDefault;
    });
  }
  void TearDown() override {
    // An empty dir_ means that SetUp skipped. Going on would install the empty previous_ as the
    // sink and unset a TMPDIR that was never changed.
    if (dir_.empty()) return;
    setMessageSink(previous_);
    setMsg2Text(std::nullopt);
    // Empty stands for a variable that was not set; one that was set to an empty string is unset
    // here too.
    if (oldTmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A database made by the sqlite3 program from the SQL.
  std::string makeDatabase(const std::string& name, const std::string& sql) {
    // Running this again with the same name applies the SQL to the existing database, which is how
    // a test changes a file already read. The path stands in single quotes for the shell, so
    // blanks, "#" and "?" pass unchanged, but a name must not hold a single quote itself.
    const std::string path = (dir_ / name).string();
    const std::string script = (dir_ / "make.sql").string();
    // The stream is a temporary that is closed at the end of this statement, so the script is
    // complete on disk before the shell reads it.
    std::ofstream(script, std::ios::binary) << sql;
    std::string command = "sqlite3 '" + path + "' < '" + script + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
  std::string oldTmp_;
  std::vector<Alert> alerts_;
  MessageSink previous_;
};

// A PNG's first bytes: enough for the picture test by content.
const char kPngHex[] = "89504E470D0A1A0A0000000D49484452";

// Turns each pair of hex digits into one byte, so the 32 digits give 16 bytes. The number of
// digits must be even, or the step of two would jump over the terminating NUL.
std::string pngBytes() {
  std::string b;
  for (std::size_t i = 0; kPngHex[i]; i += 2)
    b += static_cast<char>(std::stoi(std::string(kPngHex + i, 2), nullptr, 16));
  return b;
}

// The values are chosen for conversions that could lose something. 9007199254740993 is 2^53 + 1,
// which a double cannot hold, so an id read as a floating-point number would come out changed.
// Reals appear in their short form: 3.0 as "3" and 1e20 as "1e+20". The table sqlitelike must be
// listed, since SQLite reserves only names that begin with "sqlite_", and the view koeln keeps its
// place between the tables.
TEST_F(DatabaseFiles, TablesAndViewsAreSheetsInSchemaOrderWithTheirValues) {
  // A file name that a URI would otherwise cut or change.
  const std::string db = makeDatabase(
      "Kunden 100% #1?.sqlite",
      "CREATE TABLE kunden(id INTEGER, name TEXT, umsatz REAL, notiz TEXT, bild BLOB);\n"
      "INSERT INTO kunden VALUES (1, 'Jürgen Müller', 0.1, NULL, X'" +
          std::string(kPngHex) +
          "');\n"
          "INSERT INTO kunden VALUES (-7, 'Anna', 3.0, 'a;b', NULL);\n"
          "INSERT INTO kunden VALUES (9007199254740993, '', 1e20, '', NULL);\n"
          "CREATE VIEW koeln AS SELECT name FROM kunden WHERE id = 1;\n"
          "CREATE TABLE sqlitelike(x);\n"
          "CREATE TABLE orte(ort TEXT); INSERT INTO orte VALUES ('Köln');\n");
  auto t = MyTabData::tabDataWithFile(db, std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_TRUE(alerts_.empty()) << alerts_.front().informative;
  EXPECT_EQ(t->kind(), DataSourceKind::kSQLite);
  ASSERT_TRUE(t->sheets());
  EXPECT_EQ(*t->sheets(), (std::vector<std::string>{"kunden", "koeln", "sqlitelike", "orte"}));
  EXPECT_EQ(t->sheet(), "kunden");
  EXPECT_EQ(t->keys(), (std::vector<std::string>{"id", "name", "umsatz", "notiz", "bild"}));
  ASSERT_EQ(t->numberOfRows(), 3);
  const RowMapping& first = t->rows()[0];
  EXPECT_EQ(first.stringForKey("name"), "Jürgen Müller");
  EXPECT_EQ(first.stringForKey("umsatz"), "0.1");
  EXPECT_EQ(first.valueForKey("notiz"), std::string_view());  // NULL: present and empty
  // The picture blob is a file of the same bytes in the private folder.
  const std::string picture(first.stringForKey("bild"));
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(fs::path(picture).extension(), ".png");
  EXPECT_EQ(readAll(picture), pngBytes());
  // rfind with position 0 can match only at the start, so this tests that the path begins with the
  // private folder.
  EXPECT_EQ(picture.rfind((dir_ / "tmp").string(), 0), 0u) << picture;
  EXPECT_EQ(t->rows()[1].stringForKey("id"), "-7");
  EXPECT_EQ(t->rows()[1].stringForKey("umsatz"), "3");
  EXPECT_EQ(t->rows()[1].stringForKey("bild"), "");
  EXPECT_EQ(t->rows()[2].stringForKey("id"), "9007199254740993");
  EXPECT_EQ(t->rows()[2].stringForKey("umsatz"), "1e+20");

  // Another sheet: a view; a sheet that is gone falls back to the first.
  t->reloadWithSheet("koeln");
  EXPECT_EQ(t->keys(), std::vector<std::string>{"name"});
  ASSERT_EQ(t->numberOfRows(), 1);
  EXPECT_EQ(t->rows()[0].stringForKey("name"), "Jürgen Müller");
  // Falling back to kunden reads the picture blob a second time, which the last check of this test
  // relies on.
  t->reloadWithSheet("gone");
  EXPECT_EQ(t->sheet(), "kunden");
  EXPECT_EQ(t->numberOfRows(), 3);
  // The same blob again finds its file: written once.
  EXPECT_EQ(t->rows()[0].stringForKey("bild"), picture);
}

TEST_F(DatabaseFiles, ABlobThatIsNoPictureIsRefusedNamingItsColumn) {
  const std::string db =
      makeDatabase("b.db",
                   "CREATE TABLE t(name TEXT, hash BLOB, leer BLOB);\n"
                   "INSERT INTO t VALUES ('a', X'00FF10', X''), ('b', NULL, NULL);\n");
  auto t = MyTabData::tabDataWithFile(db, std::nullopt);
  ASSERT_EQ(t->numberOfRows(), 2);
  // The fallback "absent" is not returned, so the refused blob leaves its key in the row with an
  // empty value.
  EXPECT_EQ(t->rows()[0].stringForKey("hash", "absent"), "");
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, localizeString("blobErr"));
  // The column with bytes is named, the one with an empty blob is not.
  EXPECT_NE(alerts_[0].informative.find(": hash"), std::string::npos) << alerts_[0].informative;
  EXPECT_EQ(alerts_[0].informative.find("leer"), std::string::npos) << alerts_[0].informative;
}

TEST_F(DatabaseFiles, ADatabaseLockedByAWriterIsReadAtOnceAndLeftAsItWas) {
  const std::string db =
      makeDatabase("locked.sqlite3", "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1);\n");
  // This read comes before the writer opens the file. With POSIX record locks, closing any
  // descriptor of a file drops the locks the process holds on it, so a read of this kind during
  // the transaction could release the writer's lock.
  const std::string before = readAll(db);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Without the immutable open this read would fail at once with "database
  // is locked" (no busy wait is set): the writer holds an exclusive lock.
  auto t = MyTabData::tabDataWithFile(db, std::nullopt);
  EXPECT_TRUE(alerts_.empty()) << alerts_.front().informative;
  ASSERT_EQ(t->numberOfRows(), 1);  // what the file holds: the write is not committed
  EXPECT_EQ(t->rows()[0].stringForKey("n"), "1");
  EXPECT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(readAll(db), before);
}

TEST_F(DatabaseFiles, AChangedFileIsReadAgainOnceByItsModificationTime) {
  const std::string db =
      makeDatabase("m.db", "CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1);\n");
  auto t = MyTabData::tabDataWithFile(db, std::nullopt);
  ASSERT_EQ(t->numberOfRows(), 1);
  EXPECT_FALSE(t->wasModified());
  makeDatabase("m.db", "INSERT INTO t VALUES (2);\n");
  // Two writes close together can get the same timestamp on a coarse file system, so the time is
  // moved on by two seconds to make the change visible.
  fs::last_write_time(db, fs::last_write_time(db) + std::chrono::seconds(2));
  EXPECT_TRUE(t->wasModified());
  EXPECT_EQ(t->numberOfRows(), 2);
  EXPECT_FALSE(t->wasModified());
  // The same file and sheet: the table is kept.
  EXPECT_FALSE(t->shallReload(db, std::string("t")));
  EXPECT_TRUE(t->shallReload(db, std::string("other")));
}

// The semicolon-separated text in text.sqlite would do as a delimited file, but under that name it
// is refused as a database and not read as text.
TEST_F(DatabaseFiles, AFileThatIsNoDatabaseIsRefusedWithTheLibrarysMessage) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"text.sqlite", "Name;City\nA;B\n"},
      {"zeros.db", std::string(4096, '\0') + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alerts_.clear();
    auto t = MyTabData::tabDataWithFile(write(c.name, c.bytes), std::nullopt);
    EXPECT_EQ(t->numberOfRows(), 0);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].message, localizeString("databaseErr"));
    EXPECT_NE(alerts_[0].informative.find("file is not a database"), std::string::npos)
        << alerts_[0].informative;
  }
  // An empty file is an empty database: no sheets, no records, no message.
  alerts_.clear();
  auto empty = MyTabData::tabDataWithFile(write("empty.db", ""), std::nullopt);
  EXPECT_TRUE(alerts_.empty());
  // The list of sheets is present and has no entries, which differs from a source that has no list
  // at all.
  ASSERT_TRUE(empty->sheets());
  EXPECT_TRUE(empty->sheets()->empty());
  EXPECT_EQ(empty->numberOfRows(), 0);
}

// The accepted cases show what the first line tolerates: a byte order mark, "CONNECT" in capitals,
// no blank after the dashes, blanks around the connection string and a CRLF ending. The NUL case
// passes its length, 49, because a plain literal would end at the NUL after "SELECT 1" and look
// like a good query.
TEST(QueryFile, FirstLineNamesTheServerAndTheRestIsTheQuery) {
  struct Case {
    std::string text;
    std::string conninfo;  // empty: refused
    std::string query;
    std::string why;  // part of the reason
  };
  const Case cases[] = {
      {"-- connect: host=/run/pg dbname=shop\nSELECT * FROM t\n", "host=/run/pg dbname=shop",
       "SELECT * FROM t\n", ""},
      {"\xEF\xBB\xBF--CONNECT:  postgresql://me@db.example/shop  \r\nSELECT 1",
       "postgresql://me@db.example/shop", "SELECT 1", ""},
      {"SELECT 1\n", "", "", "first line"},
      {"-- connect:\nSELECT 1\n", "", "", "names no server"},
      {"-- connect: dbname=shop\n  \n\t\n", "", "", "no query"},
      {"-- connect: dbname=shop", "", "", "no query"},
      {"-- connect: dbname=shop\nSELECT '\xFF'\n", "", "", "not UTF-8"},
      {std::string("-- connect: dbname=shop\nSELECT 1\0; DELETE FROM t\n", 49), "", "", "NUL"},
      {"-- connect: host=x dbname\nSELECT 1\n", "", "", "cannot be read"},
      {"-- connect: host=x password='s3cr et'\nSELECT 1\n", "", "", "holds a password"},
      {"-- connect: postgresql://me:s3cret@x/db\nSELECT 1\n", "", "", "holds a password"},
      {"-- connect: host=x password=s3cret junk\nSELECT 1\n", "", "", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    std::optional<QueryFile> f = parseQueryFile(c.text, &why);
    if (c.conninfo.empty()) {
      EXPECT_FALSE(f);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      // Both spellings of the password in the table begin with "s3cr", so this one search shows
      // that no reason repeats it, even where the connection string could not be parsed.
      EXPECT_EQ(why.find("s3cr"), std::string::npos) << why;
    } else {
      ASSERT_TRUE(f) << why;
      EXPECT_EQ(f->conninfo, c.conninfo);
      EXPECT_EQ(f->query, c.query);
    }
  }
}

// The mask is four asterisks whatever the length of the password, and a string without one comes
// back unchanged. In the quoted case the backslash escapes the inner quote, so the value runs on
// to the last one; stopping early would leave " x'" readable.
TEST(QueryFile, MaskedConnectionStringsHideEveryPassword) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"host=x password=geheim dbname=d", "host=x password=**** dbname=d"},
      {"password = 'ge heim\\' x' user=u", "password = **** user=u"},
      {"postgresql://u:geheim@h:5432/d?sslmode=require",
       "postgresql://u:****@h:5432/d?sslmode=require"},
      {"postgres://h/d?user=u&password=geheim&x=1", "postgres://h/d?user=u&password=****&x=1"},
      {"postgresql://u@h/d", "postgresql://u@h/d"},
      {"host=x dbname=d", "host=x dbname=d"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskedConnInfo(c.in), c.out) << c.in;
}

TEST(TextEncodingNames, UsersNamesAndAliases) {
  struct Case {
    const char* name;
    std::optional<TextEncoding> encoding;
  };
  const Case cases[] = {
      {"UTF-8", TextEncoding::UTF8},
      {"utf8", TextEncoding::UTF8},
      {"cp1252", TextEncoding::WindowsLatin1},
      {"Windows-1252", TextEncoding::WindowsLatin1},
      {"Mac OS Roman", TextEncoding::MacRoman},
      {"macintosh", TextEncoding::MacRoman},
      {"latin1", TextEncoding::ISOLatin1},
      {"UTF-16LE", TextEncoding::UTF16LE},
      {"utf_16_be", TextEncoding::UTF16BE},
      {"ebcdic", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodingForName(c.name), c.encoding) << c.name;
    if (c.encoding) {
      // The name given for an encoding need not be the one the user typed, but it must itself be
      // accepted and lead back to the same encoding.
      EXPECT_EQ(encodingForName(encodingName(*c.encoding)), c.encoding);
    }
  }
}

TEST_F(DatabaseFiles, ARequestedEncodingOverridesTheGuessAndStaysForReloads) {
  // Windows-1252: the euro sign (0x80) is also Mac OS Roman's Ä, which the
  // guess takes first.
  const std::string p = write("w.csv",
                              "Preis;Name\n5 \x80;M\xFC"
                              "ller\n");
  auto guessed = MyTabData::tabDataWithFile(p, std::nullopt);
  EXPECT_EQ(guessed->encoding(), TextEncoding::MacRoman);
  auto chosen = MyTabData::tabDataWithFile(p, std::nullopt, TextEncoding::WindowsLatin1);
  EXPECT_EQ(chosen->encoding(), TextEncoding::WindowsLatin1);
  ASSERT_EQ(chosen->numberOfRows(), 1);
  EXPECT_EQ(chosen->rows()[0].stringForKey("Name"), "M\xC3\xBCller");
  EXPECT_EQ(chosen->rows()[0].stringForKey("Preis"), "5 \xE2\x82\xAC");
  // No encoding is passed to the reload, so the euro sign survives only if the table remembers the
  // one chosen when it was opened.
  chosen->reloadWithSheet(std::nullopt);
  EXPECT_EQ(chosen->rows()[0].stringForKey("Preis"), "5 \xE2\x82\xAC");
  // Bytes that are not text in the named encoding: no records.
  auto utf8 = MyTabData::tabDataWithFile(p, std::nullopt, TextEncoding::UTF8);
  // In UTF-8, 0x80 cannot follow a blank, so the text is invalid. The header line is plain ASCII,
  // yet no keys are kept from it either: the file is refused as a whole.
  EXPECT_EQ(utf8->numberOfRows(), 0);
  EXPECT_TRUE(utf8->keys().empty());
}

}  // namespace
