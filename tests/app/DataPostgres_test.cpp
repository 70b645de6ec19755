// Data from a PostgreSQL server, end to end: the test starts a server of its
// own (initdb and pg_ctl as an unprivileged user, listening only on a Unix
// socket in its folder), loads a customer table and a view, and reads them
// through data show and a letter run. Skipped when PostgreSQL is not
// installed (Debian package postgresql).

#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using testing_app::copyExample;
using testing_app::makeTempDir;
using testing_app::pages;
using testing_app::pageText;
using testing_app::qpdfCheck;
using testing_app::readFile;
using testing_app::runBrevora;
using testing_app::shell;
using testing_app::sourcePath;
using testing_app::writeFile;

namespace {

namespace fs = std::filesystem;

// The folder of the newest installed server's programs; empty when none.
std::string serverPrograms() {
  // Zeroed so that globfree has a valid structure to work on when glob finds nothing.
  glob_t g{};
  std::string found;
  // Without GLOB_NOSORT the paths come back sorted, and the last one is taken. With
  // .../15/bin/initdb and .../16/bin/initdb the result is /usr/lib/postgresql/16/bin, as
  // parent_path drops the program's name.
  if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    found = fs::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
  ::globfree(&g);
  return found;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Wraps s in single quotes for the shell. A quote inside s closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. The SQL texts below are full of such quotes
// and would fall apart without this.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One server serves the whole suite: its state is static, set up before the first test and cleared
// after the last. Only dir_ belongs to a single test. The tests share the customers table and
// count on its 10,000 rows, so none may change it.
class PostgresData : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    bin_ = serverPrograms();
    // Leaves bin_ empty, which SetUp takes as the sign to skip each test.
    if (bin_.empty()) return;
    // The server's folder: the server refuses to run as root, and the
    // unprivileged user cannot enter the test's own (0700) folder.
    char tmpl[] = "/tmp/brevora-pg-XXXXXX";
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both fall back to /tmp.
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/brevora-pg-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer that ends in a null
    // byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    // A second try under /tmp, for a TMPDIR that does not exist or cannot be written.
    if (!made) made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    // Stored before the steps that may fail, so that the teardown can remove the folder even after
    // a broken setup.
    folder_ = made;
    // Only root has to change user. The folder is handed to nobody so that initdb can create its
    // data there, and as_ then prefixes the server commands. For other users as_ stays empty and
    // the commands run directly.
    if (::getuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr) << "no unprivileged user to run the server";
      ASSERT_EQ(::chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      as_ = "runuser -u nobody -- ";
    }
    int status = 0;
    // --auth=trust lets the user brevora in without a password, whichever system user connects, so
    // the connection strings need none. -N skips the wait for the disk, which a throwaway cluster
    // can do without.
    std::string log = shell(as_ + quoted(bin_ + "/initdb") + " -D " + quoted(folder_ + "/data") +
                                " -U brevora --auth=trust -E UTF8 --locale=C.UTF-8 -N 2>&1",
                            &status);
    ASSERT_EQ(status, 0) << log;
    // The empty listen_addresses turns TCP off and -k puts the socket into the server's folder, so
    // the test cannot clash with another server over a TCP port. pg_ctl takes these options as one
    // argument, hence the quoting as a whole.
    const std::string options = "-c listen_addresses= -k " + folder_ + " -c fsync=off";
    // -w waits until the server accepts connections; without it the psql call that follows could
    // come too early.
    log = shell(as_ + quoted(bin_ + "/pg_ctl") + " -D " + quoted(folder_ + "/data") + " -l " +
                    quoted(folder_ + "/server.log") + " -o " + quoted(options) + " -w start 2>&1",
                &status);
    // Set before the ASSERT, because the teardown stops the server only when this is true.
    started_ = status == 0;
    ASSERT_TRUE(started_) << log << readFile(folder_ + "/server.log");
    // Sent to the postgres database, which initdb creates, since shop must exist before anything
    // can connect to it.
    log = psql("postgres", "CREATE DATABASE shop", &status);
    ASSERT_EQ(status, 0) << log;
    // Umlauts, NULLs, 10,000 rows and a view.
    log = psql("shop",
               "CREATE TABLE customers (id integer PRIMARY KEY, name text, city text, "
               "balance double precision, note text);"
               "INSERT INTO customers VALUES (1, 'Jürgen Müller', 'Köln', 0.1, NULL), "
               "(2, 'Zoë Ærø', NULL, -2.5, 'Straße');"
               "INSERT INTO customers SELECT n, 'Kunde ' || n, 'Ort ' || (n % 7), n * 1.5, NULL "
               "FROM generate_series(3, 10000) AS n;"
               "CREATE VIEW cologne AS SELECT name, city FROM customers WHERE city = 'Köln';",
               &status);
    ASSERT_EQ(status, 0) << log;
  }
  // The server is stopped before its folder is deleted. The immediate mode skips the orderly
  // shutdown, which costs nothing here because the data goes next.
  static void TearDownTestSuite() {
    // Stopped however the tests went.
    if (started_)
      shell(as_ + quoted(bin_ + "/pg_ctl") + " -D " + quoted(folder_ + "/data") +
            " -m immediate -w stop > /dev/null 2>&1");
    started_ = false;
    if (!folder_.empty()) {
      // With an error code remove_all does not throw, so leftovers in the folder do not fail the
      // suite.
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test's body from running.
    if (bin_.empty())
      GTEST_SKIP() << "PostgreSQL is not installed (Debian package postgresql): no server to test";
    // Tells a server that failed to start from one that is not installed: the first is a failure,
    // the second a skip.
    ASSERT_TRUE(started_);
    dir_ = makeTempDir();
  }
  static std::string psql(const std::string& database, const std::string& sql, int* status) {
    // -X keeps the tester's own psqlrc from changing the output, and 2>&1 puts errors into the
    // returned text, where the callers print or search them.
    return shell("psql -X -q -v ON_ERROR_STOP=1 " + quoted(connInfo(database)) + " -c " +
                     quoted(sql) + " 2>&1",
                 status);
  }
  // A host that begins with a slash is a socket folder to libpq, not a machine's name. No port is
  // given, so the default 5432 applies, which the tests expect in the output.
  static std::string connInfo(const std::string& database) {
    return "host=" + folder_ + " user=brevora dbname=" + database;
  }
  // Writes a file whose first line is an SQL comment naming the server and whose rest is the
  // query, and returns its path for use as a data file. A name used twice in one test overwrites
  // the earlier file.
  std::string queryFile(const std::string& name, const std::string& query,
                        const std::string& database = "shop") {
    const std::string path = dir_ + "/" + name;
    writeFile(path, "-- connect: " + connInfo(database) + "\n" + query + "\n");
    return path;
  }

  static std::string bin_, folder_, as_;
  static bool started_;
  std::string dir_;
};

std::string PostgresData::bin_, PostgresData::folder_, PostgresData::as_;
bool PostgresData::started_ = false;

TEST_F(PostgresData, DataShowReadsAQueryWithItsColumnsAndRows) {
  // The rows are compared in sequence, and SQL promises no order without ORDER BY.
  const std::string q = queryFile("c.sql", "SELECT * FROM customers ORDER BY id");
  auto r = runBrevora({"data", "show", "--json", q});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Checks the start of the output: the header and the first three rows. NULL comes out as empty
  // text, as in the note of row 1 and the city of row 2.
  EXPECT_EQ(r.out.rfind("{\"path\": \"" + q +
                            "\", \"separator\": \"\\t\", \"encoding\": null, \"sheet\": null, "
                            "\"sheets\": null, \"keys\": [\"id\", \"name\", \"city\", \"balance\", "
                            "\"note\"], \"rows\": [\n"
                            "{\"id\": \"1\", \"name\": \"Jürgen Müller\", \"city\": \"Köln\", "
                            "\"balance\": \"0.1\", \"note\": \"\"},\n"
                            "{\"id\": \"2\", \"name\": \"Zoë Ærø\", \"city\": \"\", \"balance\": "
                            "\"-2.5\", \"note\": \"Straße\"},\n"
                            "{\"id\": \"3\", \"name\": \"Kunde 3\", \"city\": \"Ort 3\", "
                            "\"balance\": \"4.5\", \"note\": \"\"},\n",
                        0),
            0u)
      << r.out.substr(0, 600);
  // Checks the end of the output. The last row follows from the INSERT: 10000 % 7 = 4 gives "Ort
  // 4", and 10000 * 1.5 gives 15000.
  EXPECT_NE(r.out.find("{\"id\": \"10000\", \"name\": \"Kunde 10000\", \"city\": \"Ort 4\", "
                       "\"balance\": \"15000\", \"note\": \"\"}\n], \"numColsMismatch\": false, "
                       "\"kind\": \"postgresql\", \"server\": \"" +
                       folder_ + ":5432\", \"database\": \"shop\"}\n"),
            std::string::npos)
      << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);

  // Values that COPY's text form escapes, NULL beside the empty text and a
  // literal \N, and two columns of one name (the later one is kept).
  auto escaped =
      runBrevora({"data", "show", "--json",
                  queryFile("e.sql",
                            "SELECT E'a\\tb\\nc\\\\d' AS a, '\\N' AS b, NULL AS c, '' AS d, "
                            "1 AS a -- a comment at the end")});
  ASSERT_EQ(escaped.status, 0) << escaped.err;
  // Both columns named a stay in keys, but the row holds a single a with the later value 1. The
  // text \N stays as it is and is not taken for NULL.
  EXPECT_TRUE(contains(escaped.out,
                       "\"keys\": [\"a\", \"b\", \"c\", \"d\", \"a\"], \"rows\": [\n"
                       "{\"a\": \"1\", \"b\": \"\\\\N\", \"c\": \"\", \"d\": \"\"}\n]"))
      << escaped.out;
  // The text with tab, newline and backslash again, now alone, because the second column a hid it
  // above. This query also ends in a semicolon, which must be accepted.
  auto tabs =
      runBrevora({"data", "show", "--json", queryFile("t.sql", "SELECT E'a\\tb\\nc\\\\d' AS v;")});
  EXPECT_TRUE(contains(tabs.out, "{\"v\": \"a\\tb\\nc\\\\d\"}")) << tabs.out;

  auto count = runBrevora({"data", "show", "--count", q});
  // Rows 1 and 2 plus the 9,998 from generate_series(3, 10000).
  EXPECT_EQ(count.out, "10000\n");
  auto view = runBrevora({"data", "show", queryFile("v.sql", "SELECT * FROM cologne")});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(
      view.out.rfind("source: postgresql\nserver: " + folder_ + ":5432\ndatabase: shop\n\n", 0), 0u)
      << view.out;
  // Only row 1 has the city Köln, so the view yields a single record.
  EXPECT_NE(view.out.find("Jürgen Müller  Köln\n\n1 record\n"), std::string::npos) << view.out;
}

TEST_F(PostgresData, RefusalsCarryTheServersOwnErrorAndNeverThePassword) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // part of the message's detail line
  };
  // The files are written by hand, not through queryFile, because some cases need a different
  // connect line or none.
  const std::string server = "host=" + folder_ + " user=brevora dbname=shop";
  // The first five reasons are PostgreSQL's own error texts; the last two concern the connect line
  // itself. two.sql opens with a harmless SELECT, so looking at the first word would not be enough
  // to refuse it.
  const Case cases[] = {
      {"write.sql", "-- connect: " + server + "\nDELETE FROM customers",
       "cannot execute DELETE in a read-only transaction"},
      {"ddl.sql", "-- connect: " + server + "\nCREATE TABLE x (n int)",
       "cannot execute CREATE TABLE in a read-only transaction"},
      {"two.sql", "-- connect: " + server + "\nSELECT 1; DELETE FROM customers",
       "cannot insert multiple commands"},
      {"typo.sql", "-- connect: " + server + "\nSELEC 1", "syntax error at or near \"SELEC\""},
      {"nodb.sql", "-- connect: host=" + folder_ + " user=brevora dbname=gone\nSELECT 1",
       "database \"gone\" does not exist"},
      {"pass.sql", "-- connect: postgresql://brevora:Geheim42@/shop?host=" + folder_ + "\nSELECT 1",
       "holds a password"},
      {"noline.sql", "SELECT 1", "-- connect: CONNINFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    writeFile(path, c.text);
    auto r = runBrevora({"data", "show", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("The database could not be read."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Checked in every case, though only pass.sql contains the password: neither the connect line
    // nor an error text may repeat it.
    EXPECT_EQ(r.err.find("Geheim42"), std::string::npos) << r.err;
  }
  // The table is as it was.
  int status = 0;
  // Asks the server directly through psql, so the count does not depend on the program under test.
  EXPECT_EQ(
      psql("shop", "SELECT count(*) FROM customers", &status).find("10000") != std::string::npos,
      true);
  EXPECT_EQ(status, 0);
}

TEST_F(PostgresData, TheLetterRunsOnTheExamplesAddressesFromTheServer) {
  int status = 0;
  // A database of its own keeps the example's table out of shop, which the other tests read.
  ASSERT_EQ(psql("postgres", "CREATE DATABASE letters", &status).find("ERROR"), std::string::npos);
  const std::string dir = copyExample("letter");
  // The example's script: a SQLite file and a query file, the table loaded
  // into the server.
  std::string made = shell(quoted(sourcePath("examples/letter/make-databases.sh")) + " -o " +
                               quoted(dir) + " " + quoted(connInfo("letters")) + " 2>&1",
                           &status);
  // The loop below needs both files that the script writes into dir, so a failed script ends the
  // test here.
  ASSERT_EQ(status, 0) << made;
  // Both sources hold the same addresses, so the same pages are expected from either.
  for (const char* data : {"addresses.sql", "addresses.sqlite"}) {
    SCOPED_TRACE(data);
    auto r = runBrevora({"run", dir + "/Letter.qxp", "--data", dir + "/" + data, "--pdf-style",
                         "Default", "--yes"});
    // Both passes write the same PDF name. Stopping at a failed run keeps the second pass from
    // being judged by the first one's file.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pdf = dir + "/Brevora/Letter_1-20.pdf";
    ASSERT_TRUE(qpdfCheck(pdf));
    // One page for each of the 20 records.
    EXPECT_EQ(pages(pdf), 20);
    // Record 1 has no company (NULL in the database): its line goes.
    EXPECT_NE(pageText(pdf, 1).find("Herr Jürgen Müller\nHauptstraße 12\n10115 Berlin"),
              std::string::npos)
        << pageText(pdf, 1);
    // Record 2 does have a company, so its line stands between name and street, where page 1
    // closes the gap.
    EXPECT_NE(pageText(pdf, 2).find("Frau Anna Schäfer\nSchäfer & Söhne GmbH\nKönigsallee 45"),
              std::string::npos)
        << pageText(pdf, 2);
    // The layout keeps the database as its data source (stored relative
    // to the project's folder).
    EXPECT_NE(r.err.find(std::string("-> ") + data + "\n"), std::string::npos) << r.err;
  }
}

}  // namespace
