// brevora data show, end to end: the example data, the three output forms,
// and bad input of every kind (missing, unreadable, binary, huge).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/RunBrevora.h"

using namespace testing_app;

namespace {

// The English text of a message key, up to its first "%" (formatted part).
std::string englishText(const std::string& key) {
  // The table is searched as plain text, not parsed as XML. A key that has no element comes back
  // unchanged, so the caller then looks for the key itself.
  std::string table = readFile(sourcePath("resources/MyStrings_E.xml"));
  std::string open = "<" + key + ">";
  auto b = table.find(open);
  if (b == std::string::npos) return key;
  b += open.size();
  auto e = table.find("</" + key + ">", b);
  std::string text = table.substr(b, e - b);
  // Without a "%" find gives npos, and substr then keeps the whole text.
  return text.substr(0, text.find('%'));
}

class DataShow : public testing::Test {
 protected:
  // The messages are compared with the English table, so the language is fixed in the environment
  // before a test starts the program.
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    dir_ = makeTempDir();
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir_ + "/" + name;
    writeFile(p, bytes);
    return p;
  }
  std::string dir_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs brevora as the unprivileged user "nobody" (for a test run as root,
// which reads every file whatever its mode); its standard output is dropped.
// The build tree may lie where nobody cannot enter (a clone in a 0700 folder
// such as /root/x), so the program, its resources and the run's files are
// copied into a folder of the temporary folder first.
class NobodyRun {
 public:
  // Kept apart from the child's other two codes in run(): 126 when it cannot become nobody, 127
  // when execv fails.
  static constexpr int kCannotEnter =
      125;  // exit status of the child: the folder is closed to nobody

  // Nothing is thrown when a step fails: the reason goes into why_, and the caller must find why()
  // empty before it uses run().
  NobodyRun() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevora-nobody-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    // dir_ is set only after it succeeds; until then the destructor has nothing to remove.
    if (!mkdtemp(templ.data())) {
      why_ = "cannot make a folder in " + templ;
      return;
    }
    dir_ = templ;
    // mkdtemp makes the folder with mode 0700. With 0755 nobody can enter and read it, but not
    // write to it.
    chmod(dir_.c_str(), 0755);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy_file(brevoraPath(), dir_ + "/brevora", ec);
    // The second copy waits for the first to succeed; otherwise it would overwrite ec and lose the
    // first error.
    if (!ec)
      fs::copy(sourcePath("resources"), dir_ + "/resources", fs::copy_options::recursive, ec);
    if (ec) {
      why_ = "cannot copy the program into " + dir_ + ": " + ec.message();
      return;
    }
    chmod((dir_ + "/brevora").c_str(), 0755);
    // The home is handed to user and group 65534, the ids run() switches to, so that the program
    // can write below it. The folder around it stays with the test's user.
    mkdir((dir_ + "/home").c_str(), 0755);
    if (chown((dir_ + "/home").c_str(), 65534, 65534) != 0) why_ = "cannot give nobody a home";
    // A sanitizer build reads its leak suppressions as nobody too.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    std::string options = lsan ? lsan : "";
    // The path runs up to the next ":" or to the end. With "suppressions=/src/l.txt:verbosity=1",
    // from is 13 and to is 23: those ten characters give way to the copy's path and ":verbosity=1"
    // stays.
    const auto at = options.find("suppressions=");
    if (at != std::string::npos) {
      const auto from = at + std::string("suppressions=").size();
      const auto to = options.find(':', from);
      fs::copy_file(options.substr(from, to - from), dir_ + "/leak-suppressions.txt", ec);
      if (ec) why_ = "cannot copy the leak suppressions: " + ec.message();
      options.replace(from, to == std::string::npos ? std::string::npos : to - from,
                      dir_ + "/leak-suppressions.txt");
    }
    lsanOptions_ = options;
  }
  ~NobodyRun() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // One object owns the folder. A copy would delete it while the other still uses it.
  NobodyRun(const NobodyRun&) = delete;
  NobodyRun& operator=(const NobodyRun&) = delete;

  // Empty when the folder is ready, else what went wrong.
  const std::string& why() const { return why_; }
  const std::string& dir() const { return dir_; }
  std::string file(const std::string& name, const std::string& bytes) const {
    writeFile(dir_ + "/" + name, bytes);
    return dir_ + "/" + name;
  }

  // The child changes its streams, environment and user and then becomes the program; the parent
  // gathers its standard error. In the result out stays empty, and status is the exit status or -1
  // when a signal ended the child.
  testing_app::RunResult run(const std::vector<std::string>& args) const {
    std::string exe = dir_ + "/brevora";
    int errPipe[2];
    if (pipe(errPipe)) return {};
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(errPipe[1], 2);
      // Descriptor 2 now holds the pipe, so both originals can go and the program inherits no
      // spare ends.
      close(errPipe[0]);
      close(errPipe[1]);
      const std::string home = dir_ + "/home";
      // The environment is changed in the child only, so the test process keeps its own. The
      // program gets the copied resources, and its settings and documents go into nobody's home.
      setenv("BREVORA_RESOURCES", (dir_ + "/resources").c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
      setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
      if (!lsanOptions_.empty()) setenv("LSAN_OPTIONS", lsanOptions_.c_str(), 1);
      // The order matters: setgroups and setgid need root's rights, which setuid gives up for
      // good. Were the user changed first, the groups could no longer be dropped.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      // access checks with the real user id, which is nobody's by now, so a closed folder anywhere
      // above the program shows up here.
      if (access(exe.c_str(), X_OK) != 0) _exit(kCannotEnter);
      // The pointers lead into exe and args, which both live until execv; the list must end with a
      // null pointer.
      std::vector<char*> argv{exe.data()};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
      // the buffers that the child inherited from the test process.
      _exit(127);
    }
    // While the parent holds a write end, read would never report the end of the stream and the
    // loop below would hang.
    close(errPipe[1]);
    testing_app::RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(errPipe[0]);
    // Waiting comes after the pipe is drained: a child with more to say than the pipe holds would
    // block on writing and never exit.
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

 private:
  std::string dir_, why_, lsanOptions_;
};

TEST_F(DataShow, PrintsTheExampleAsATable) {
  auto r = runBrevora({"data", "show", sourcePath("examples/letter/addresses.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_TRUE(contains(r.out, "separator: ;\nencoding: Windows-1252\n\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Title     Name                  Company")) << r.out;
  // The literal is split after \xA4 because the "c" that follows is a hex digit and would be taken
  // into the escape. The file is Windows-1252, the output UTF-8.
  EXPECT_TRUE(contains(r.out,
                       "Renate Hoffmann       B\xC3\xA4"
                       "ckerei \"Zum Anker\", Inh. M\xC3\xBCller  Am Hafen 3"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n20 records\n"));
  auto c = runBrevora({"data", "show", "--count", sourcePath("examples/letter/addresses.csv")});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "20\n");
}

TEST_F(DataShow, JsonIsOneObjectWithRowMappingsAndTheFlagAsRead) {
  // The file holds doubled quotes, a record with one field too few, a quoted line break and a tab.
  std::string p =
      file("d.csv", "Name;City\r\n\"A \"\"x\"\"\";K\xC3\xB6ln\r\nB\r\n\"l1\r\nl2\";tab\there\r\n");
  auto r = runBrevora({"data", "show", "--json", p});
  EXPECT_EQ(r.status, 0);
  // The short record "B" gets an empty City and sets numColsMismatch. The CR LF inside the quotes
  // comes out as a single \r.
  EXPECT_EQ(r.out, "{\"path\": \"" + p +
                       "\", \"separator\": \";\", \"encoding\": \"UTF-8\", \"sheet\": null, "
                       "\"sheets\": null, \"keys\": [\"Name\", "
                       "\"City\"], \"rows\": [\n"
                       "{\"Name\": \"A \\\"x\\\"\", \"City\": \"K\xC3\xB6ln\"},\n"
                       "{\"Name\": \"B\", \"City\": \"\"},\n"
                       "{\"Name\": \"l1\\rl2\", \"City\": \"tab\\there\"}\n"
                       "], \"numColsMismatch\": true, \"kind\": \"text\", \"server\": null, "
                       "\"database\": null}\n");
  // The mismatch is reported and the table used all the same.
  EXPECT_TRUE(contains(r.err, englishText("numColsMismatch"))) << r.err;
}

TEST_F(DataShow, NamesTheEncodingItChose) {
  // The first two cases spell the same words in different bytes: the u umlaut is FC in one and 9F
  // in the other, which also ends its lines with CR alone. The third needs its length given (2
  // bytes of mark and 7 characters of 2 bytes make 16), since a C string would end at the first
  // NUL.
  const struct {
    std::string bytes;
    const char* name;
  } cases[] = {
      {"N;C\r\nJ\xFCrgen;K\xF6ln\r\n", "Windows-1252"},
      {"N;C\rJ\x9Frgen;K\x9Aln\r", "Mac OS Roman"},
      {std::string("\xFE\xFF\0N\0;\0C\0\n\0x\0;\0y", 16), "UTF-16BE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = file("e.csv", c.bytes);
    auto table = runBrevora({"data", "show", p});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(contains(table.out, std::string("\nencoding: ") + c.name + "\n")) << table.out;
    auto json = runBrevora({"data", "show", "--json", p});
    EXPECT_TRUE(contains(json.out, std::string("\"encoding\": \"") + c.name + "\"")) << json.out;
  }
}

TEST_F(DataShow, LineBreaksAndWideValuesStayInTheirCells) {
  std::string p = file("w.txt", "A\tB\n\"x\ny\"\t" + std::string(100, 'w') + "\n");
  auto r = runBrevora({"data", "show", p});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "separator: tab\n"));
  // The line break shows as an arrow, and the 100 characters are cut to 59 and an ellipsis, 60 in
  // all.
  EXPECT_TRUE(contains(r.out, "x\xE2\x86\xB5y  " + std::string(59, 'w') + "\xE2\x80\xA6\n"))
      << r.out;
}

TEST_F(DataShow, MissingFile) {
  std::string p = dir_ + "/gone.csv";
  // Nothing may reach standard output, not even an empty JSON object.
  for (auto form : {"--count", "--json"}) {
    SCOPED_TRACE(form);
    auto r = runBrevora({"data", "show", form, p});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, englishText("pathNotFoundErr"))) << r.err;
    EXPECT_TRUE(contains(r.err, p));
  }
  // An empty path counts as a file that is not there (status 1), not as wrong usage (status 2).
  auto e = runBrevora({"data", "show", ""});
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(contains(e.err, englishText("pathNotFoundErr"))) << e.err;
}

TEST_F(DataShow, EmptyTableIsRefusedButJsonStillPrinted) {
  std::string p = file("header.csv", "Name;City\r\n");
  auto r = runBrevora({"data", "show", p});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, englishText("invalidDataErr"))) << r.err;
  // The status is still 1, but a reader of the JSON gets the keys and an empty list of rows.
  auto j = runBrevora({"data", "show", "--json", p});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.out, "{\"path\": \"" + p +
                       "\", \"separator\": \";\", \"encoding\": \"UTF-8\", \"sheet\": null, "
                       "\"sheets\": null, \"keys\": [\"Name\", "
                       "\"City\"], \"rows\": [], \"numColsMismatch\": false, \"kind\": \"text\", "
                       "\"server\": null, \"database\": null}\n");
}

TEST_F(DataShow, RecordsWithoutANamedColumnAreStillCounted) {
  // The header ";" yields two columns without names, so there is nothing to tabulate and only the
  // count is printed, in the singular.
  auto r = runBrevora({"data", "show", file("nokeys.csv", ";\n1;2\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "separator: ;\nencoding: UTF-8\n\n1 record\n");
}

TEST_F(DataShow, BadInputFailsWithAMessage) {
  std::string program = readFile(brevoraPath());
  std::string big;
  big.reserve(50u << 20);
  while (big.size() < (50u << 20)) big += "a rather long value without any line break here;";
  mkdir((dir_ + "/folder.csv").c_str(), 0755);
  // The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
  // failing it.
  mkfifo((dir_ + "/fifo.csv").c_str(), 0644);
  // In the NUL case good records follow the 64 NULs, but text counts only up to the first NUL, so
  // nothing is left. /proc/self/mem can be opened, yet reading at its start fails because no
  // memory is mapped there.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"empty file", file("empty.csv", "")},
      {"only NUL bytes", file("nul.csv", std::string(64, '\0') + "A;B\n1;2\n")},
      {"binary (a program)", file("program.csv", program.substr(0, 1 << 16))},
      {"50 MB single line", file("long.csv", big)},
      {"folder", dir_ + "/folder.csv"},
      {"FIFO", dir_ + "/fifo.csv"},
      {"read fails", "/proc/self/mem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runBrevora({"data", "show", c.path});
    // Output is cut to 400 characters so that a failure does not flood the log with a file of 50
    // MB.
    EXPECT_EQ(r.status, 1) << r.out.substr(0, 400);
    EXPECT_TRUE(contains(r.err, englishText("invalidDataErr"))) << r.err.substr(0, 400);
    EXPECT_TRUE(contains(r.err, c.path));
  }
}

TEST_F(DataShow, UnreadableFileSaysWhy) {
  testing_app::RunResult r;
  // Becoming nobody takes root's rights, so this way is for root only. Any other user is refused
  // by mode 0 even on a file of their own.
  if (geteuid() == 0) {
    NobodyRun nobody;
    if (!nobody.why().empty()) GTEST_SKIP() << nobody.why();
    std::string p = nobody.file("secret.csv", "A\n1\n");
    chmod(p.c_str(), 0);
    r = nobody.run({"data", "show", p});
    // A closed folder above is a matter of the machine, not of the program, hence a skip and not a
    // failure.
    if (r.status == NobodyRun::kCannotEnter)
      GTEST_SKIP() << "the user nobody cannot enter " << nobody.dir()
                   << " (a folder above it is closed to others; set TMPDIR elsewhere)";
  } else {
    std::string p = file("secret.csv", "A\n1\n");
    chmod(p.c_str(), 0);
    r = runBrevora({"data", "show", p});
  }
  ASSERT_NE(r.status, 126) << "cannot become nobody";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, englishText("invalidDataErr")));
  EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
}

TEST_F(DataShow, TextBeforeANulAndUnclosedQuotesAreRead) {
  // Records before a NUL are kept, the partial line too.
  auto n = runBrevora(
      {"data", "show", "--count", file("n.csv", std::string("A;B\r\n1;2\r\n3;4\0\0\xFF\xFE", 14))});
  EXPECT_EQ(n.status, 0);
  // The header is not counted: "1;2" and the unfinished "3;4" make two.
  EXPECT_EQ(n.out, "2\n");
  // A quote that never closes makes a plain field that keeps its quote.
  auto q = runBrevora({"data", "show", "--json", file("q.csv", "Name;City\r\n\"Bob;Paris\r\n")});
  EXPECT_EQ(q.status, 0);
  // The separator after the open quote still divides the fields; the quote does not swallow the
  // rest of the file.
  EXPECT_TRUE(contains(q.out, "{\"Name\": \"\\\"Bob\", \"City\": \"Paris\"}")) << q.out;
}

TEST_F(DataShow, Usage) {
  EXPECT_EQ(runBrevora({"data", "show"}).status, 2);
  // Status 2 shows that the command line was refused before the file was looked for: a missing
  // file would give 1.
  EXPECT_EQ(runBrevora({"data", "show", "--json", "--count", "x"}).status, 2);
  EXPECT_EQ(runBrevora({"data", "show", "--bogus", "x"}).status, 2);
  EXPECT_EQ(runBrevora({"data", "frob"}).status, 2);
  auto h = runBrevora({"data", "show", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(contains(h.out, "usage: brevora data show"));
}

}  // namespace
