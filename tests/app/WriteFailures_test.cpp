// Every output path of the program, made to fail through the writer's fault
// seam (BREVORA_WRITE_FAULT) and for real (a full tmpfs, a read-only folder):
// the command exits 1 with one message naming the file and the system's
// reason, leaves no file under the result's name and keeps an old result as
// it was, byte for byte.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/RunBrevora.h"

using namespace testing_app;
namespace fs = std::filesystem;

namespace {

// Sets BREVORA_WRITE_FAULT for the programs started while it lives.
class FaultEnvironment {
 public:
  // The last argument makes setenv replace a value that is already there. Programs started
  // afterwards inherit the variable.
  explicit FaultEnvironment(const std::string& value) {
    ::setenv("BREVORA_WRITE_FAULT", value.c_str(), 1);
  }
  // Removes the variable instead of restoring an earlier value, so two of these objects must not
  // overlap in time.
  ~FaultEnvironment() { ::unsetenv("BREVORA_WRITE_FAULT"); }
  // A copy would unset the variable in its own destructor while the original still counts on it.
  FaultEnvironment(const FaultEnvironment&) = delete;
  FaultEnvironment& operator=(const FaultEnvironment&) = delete;
};

// Resumes one character after each hit, so overlapping hits count as well: "aa" is found twice in
// "aaa". The tests use it to prove that a reason is printed exactly once.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every file under folder (relative names), with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  // Folders are not recorded, so a comparison of two such maps notices new, lost or changed files
  // but not an empty folder.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      files[fs::relative(e.path(), folder).string()] = readFile(e.path().string());
  return files;
}

// The lines of text that hold `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One output path: what makes an old result, the command that writes it
// again, the result's files (relative to the project's folder) and what of
// their paths the fault matches.
struct OutputPath {
  const char* name;
  // Commands run in this order, each of which must exit 0. Empty when the old result is already
  // part of the example, as with Letter.qxp.
  std::vector<std::vector<std::string>> prepare;
  std::vector<std::string> command;
  // After the faults these files are deleted and the command is run once more, except for
  // Letter.qxp, which is the command's own input.
  std::vector<std::string> results;
  // A trailing slash, as in "Brevora/", marks a fault on a whole folder; check() then accepts a
  // message that names some other file in that folder.
  std::string pathPart;
};

// Gives each test its own copy of the letter example. The tests describe their commands as
// OutputPath rows and leave the work to check().
class WriteFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = copyExample("letter");
    project = dir + "/Letter.qxp";
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }

  // The preferences file the program uses (the first line of prefs show).
  std::string prefsFile() {
    // Asking the program avoids assuming where the file lies. If the first line does not start
    // with "# ", the result is empty, and the caller must test for that.
    const RunResult r = runBrevora({"prefs", "show"});
    const std::string first = r.out.substr(0, r.out.find('\n'));
    return first.starts_with("# ") ? first.substr(2) : std::string();
  }

  // Runs the row's command under each fault, with and without an old result.
  void check(const OutputPath& row) {
    SCOPED_TRACE(row.name);
    // A failed ASSERT leaves only check(), not the calling test, so the remaining rows still run.
    for (const auto& args : row.prepare) {
      const RunResult r = runBrevora(args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // Taken after the preparation, so the old results are among the files that must survive.
    const std::map<std::string, std::string> before = filesUnder(dir);
    for (const auto& result : row.results)
      ASSERT_TRUE(before.count(result)) << "no old result " << result;
    // The reasons are the system's texts for ENOSPC, EACCES and EIO.
    const struct {
      const char* fault;
      const char* reason;
    } faults[] = {
        {"nospace", "No space left on device"},
        {"noperm", "Permission denied"},
        {"short:300", "Input/output error"},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(f.fault);
      RunResult r;
      {
        FaultEnvironment fault(std::string(f.fault) + "@" + row.pathPart);
        r = runBrevora(row.command);
      }
      EXPECT_EQ(r.status, 1) << r.err;
      // One message, naming a result and the reason.
      EXPECT_EQ(count(r.err, f.reason), 1u) << r.err;
      // A wrong number of messages was already reported by the count above, so the naming check is
      // made only when there is one line to look at.
      const std::vector<std::string> lines = linesWith(r.err, f.reason);
      if (lines.size() == 1) {
        // A result, or (for a folder's fault) the file in it that failed.
        bool named =
            row.pathPart.ends_with('/') && lines[0].find(row.pathPart) != std::string::npos;
        // Comparing bare file names leaves open how the message writes the path. With several
        // results, as for --split, naming one of them is enough.
        for (const auto& result : row.results)
          named = named || lines[0].find(fs::path(result).filename().string()) != std::string::npos;
        EXPECT_TRUE(named) << lines[0];
      }
      // The old results (and every other file) stand as they were, and
      // nothing is left behind.
      std::map<std::string, std::string> after = filesUnder(dir);
      // This loop finds lost or altered files and the next one finds added ones, so together they
      // demand the same set of files. count() comes first because after[name] would insert a
      // missing entry.
      for (const auto& [name, bytes] : before)
        EXPECT_TRUE(after.count(name) && after[name] == bytes) << name << " changed";
      for (const auto& [name, bytes] : after)
        EXPECT_TRUE(before.count(name)) << name << " was left behind";
    }
    // Without an old result, no file is made under the result's name.
    for (const auto& result : row.results)
      if (result != "Letter.qxp") fs::remove(at(result));
    {
      // One fault is enough here, since only the absence of an old file is new compared with the
      // loop above.
      FaultEnvironment fault("nospace@" + row.pathPart);
      const RunResult r = runBrevora(row.command);
      EXPECT_EQ(r.status, 1) << r.err;
    }
    // Letter.qxp was not removed, so its absence cannot be expected.
    for (const auto& result : row.results)
      if (result != "Letter.qxp") {
        EXPECT_FALSE(fs::exists(at(result))) << result;
      }
  }

  std::string dir, project;
};

TEST_F(WriteFailures, OutputCommandsSayWhyAndKeepTheOldFile) {
  // The rows share one folder, and each check() takes a fresh snapshot that includes what earlier
  // rows left. For the join, only joined.pdf is listed as a result, so both parts remain as input
  // when the command is repeated.
  const OutputPath rows[] = {
      {"export",
       {{"export", project, "-o", at("out.pdf")}},
       {"export", project, "-o", at("out.pdf")},
       {"out.pdf"},
       "out.pdf"},
      {"preview --png",
       {{"preview", project, "--png", at("page.png")}},
       {"preview", project, "--png", at("page.png")},
       {"page.png"},
       "page.png"},
      {"print",
       {{"print", project, "-o", at("page.ps")}},
       {"print", project, "-o", at("page.ps")},
       {"page.ps"},
       "page.ps"},
      {"project save (number)",
       {},
       {"number", project, "--boxes", "4,6", "--start", "3"},
       {"Letter.qxp"},
       "Letter.qxp"},
      {"pdf join",
       {{"run", project, "--pdf-style", "Default", "--shard", "0/2", "-o", at("part0.pdf")},
        {"run", project, "--pdf-style", "Default", "--shard", "1/2", "-o", at("part1.pdf")},
        {"pdf", "join", at("part0.pdf"), at("part1.pdf"), "-o", at("joined.pdf")}},
       {"pdf", "join", at("part0.pdf"), at("part1.pdf"), "-o", at("joined.pdf")},
       {"joined.pdf"},
       "joined.pdf"},
  };
  for (const auto& row : rows) check(row);
}

// Works without check(), which compares only the files below the project's folder.
TEST_F(WriteFailures, PrefsSetSaysWhyAndKeepsTheFile) {
  const std::string prefs = prefsFile();
  ASSERT_FALSE(prefs.empty());
  const std::string old = readFile(prefs);
  // An empty old file would make the comparison at the end prove nothing.
  ASSERT_FALSE(old.empty());
  for (const char* fault : {"nospace", "noperm"}) {
    SCOPED_TRACE(fault);
    RunResult r;
    {
      FaultEnvironment env(std::string(fault) + "@Brevora.plist");
      r = runBrevora({"prefs", "set", "scriptTimeLimit", "17"});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // The conversion to std::string makes this compare the text and not two pointers.
    EXPECT_EQ(count(r.err, fault == std::string("nospace") ? "No space left on device"
                                                           : "Permission denied"),
              1u)
        << r.err;
    EXPECT_NE(r.err.find("Brevora.plist"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(prefs), old);
    // No file with .tmp- in its name may remain beside the preferences file.
    for (const auto& e : fs::directory_iterator(fs::path(prefs).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(WriteFailures, RunOutputsSayWhyAndKeepTheOldResult) {
  const std::string style[] = {"--pdf-style", "Default"};
  // The faults match the whole output folder, so they also hit files there other than the final
  // result. Several rows share Letter_1-20.pdf; check() deletes it at its end, and the next row's
  // preparation makes it again.
  const OutputPath rows[] = {
      {"run (PDF)",
       {{"run", project, style[0], style[1], "--jobs", "1"}},
       {"run", project, style[0], style[1], "--jobs", "1"},
       {"Brevora/Letter_1-20.pdf"},
       "Brevora/"},
      {"run (PDF, 2 workers)",
       {{"run", project, style[0], style[1], "--jobs", "2"}},
       {"run", project, style[0], style[1], "--jobs", "2"},
       {"Brevora/Letter_1-20.pdf"},
       "Brevora/"},
      {"run --document",
       {{"run", project, "--document"}},
       {"run", project, "--document"},
       {"Brevora/Letter_1-20.qxp"},
       "Brevora/"},
      {"run --split",
       {{"run", project, style[0], style[1], "--split", "10"}},
       {"run", project, style[0], style[1], "--split", "10"},
       {"Brevora/Letter_1-10.pdf", "Brevora/Letter_11-20.pdf"},
       "Brevora/"},
      {"run --shard",
       {{"run", project, style[0], style[1], "--shard", "0/2"}},
       {"run", project, style[0], style[1], "--shard", "0/2"},
       {"Brevora/Letter_1-20.part0-of-2.pdf"},
       "Brevora/"},
  };
  for (const auto& row : rows) check(row);
}

// A real full disk: a 1 MB tmpfs, nearly filled before the command starts.
TEST(WriteFailuresForReal, AFullDiskSaysSoOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string mnt = makeTempDir();
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Unmounts on each way out of the test, also when an ASSERT returns early. MNT_DETACH lets this
  // succeed even while something on the mount is still in use.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  fs::copy(sourcePath("examples/letter"), mnt + "/letter", fs::copy_options::recursive);
  // Results that came along with the example would take up space and break the later check that
  // the run leaves no file.
  fs::remove_all(mnt + "/letter/Brevora");
  const std::string project = mnt + "/letter/Letter.qxp";
  // The old PDF has to be written while there is still room for it.
  ASSERT_EQ(runBrevora({"export", project, "-o", mnt + "/letter/out.pdf"}).status, 0);
  const std::string old = readFile(mnt + "/letter/out.pdf");
  // Fill what is left but a few KB, less than any output needs.
  (void)shell("dd if=/dev/zero of='" + mnt + "/filler' bs=4k 2>/dev/null");
  ::unlink((mnt + "/filler").c_str());
  (void)shell("dd if=/dev/zero of='" + mnt + "/filler' bs=4k count=$(( $(stat -f -c %a '" + mnt +
              "') - 2 )) 2>/dev/null");
  // The filler takes all free blocks but two: with 100 free it writes 98.
  const struct {
    const char* name;
    std::vector<std::string> command;
    std::string result;
  } cases[] = {
      {"export", {"export", project, "-o", mnt + "/letter/out.pdf"}, mnt + "/letter/out.pdf"},
      {"preview",
       {"preview", project, "--png", mnt + "/letter/page.png"},
       mnt + "/letter/page.png"},
      {"run",
       {"run", project, "--pdf-style", "Default", "--jobs", "1"},
       mnt + "/letter/Brevora/Letter_1-20.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runBrevora(c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count(r.err, "No space left on device"), 1u) << r.err;
    EXPECT_NE(r.err.find(fs::path(c.result).filename().string()), std::string::npos) << r.err;
    // Only export had an old result, which must be intact; the other two must not leave even a
    // partial file under their names.
    if (c.name == std::string("export"))
      EXPECT_EQ(readFile(c.result), old);
    else
      EXPECT_FALSE(fs::exists(c.result));
    // Searches the whole mount, so a leftover beside the project is found as well as one in the
    // output folder.
    for (const auto& [name, bytes] : filesUnder(mnt))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " was left behind";
  }
}

// A folder the program may not write in: a read-only bind mount as root
// (root writes anywhere else), a 0555 folder otherwise.
TEST(WriteFailuresForReal, AReadOnlyFolderSaysSoOnce) {
  const std::string dir = copyExample("letter");
  const std::string project = dir + "/Letter.qxp";
  fs::create_directories(dir + "/Brevora");
  // Writes the old result before the folder is closed to writing.
  ASSERT_EQ(runBrevora({"export", project, "-o", dir + "/Brevora/out.pdf"}).status, 0);
  const std::string old = readFile(dir + "/Brevora/out.pdf");
  std::string reason = "Permission denied";
  // Unmounts before the chmod, which would fail on a read-only mount. The flag keeps it from
  // unmounting when the bind mount was never made.
  struct Restore {
    std::string folder;
    bool mounted = false;
    ~Restore() {
      if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
      ::chmod(folder.c_str(), 0755);
    }
  } restore{dir + "/Brevora"};
  if (::geteuid() == 0) {
    const char* folder = restore.folder.c_str();
    // Mounting the folder onto itself gives it a mount of its own, so that making it read-only
    // does not touch the file system around it.
    if (::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    // Set before the second mount call, so that the bind mount is also removed if the remount
    // fails and the test is skipped.
    restore.mounted = true;
    // The first call ignores MS_RDONLY, so a bind mount becomes read-only only through this
    // remount.
    if (::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      GTEST_SKIP() << "cannot make a bind mount read-only: " << std::strerror(errno);
    // Root meets the read-only mount (EROFS), other users the missing write permission (EACCES),
    // so the expected text differs.
    reason = "Read-only file system";
  } else {
    ::chmod(restore.folder.c_str(), 0555);
  }
  // No fault is set for these commands; the failure comes from the folder itself. Only export has
  // an old file to replace, the other two would create theirs.
  const struct {
    const char* name;
    std::vector<std::string> command;
    std::string result;
  } cases[] = {
      {"export", {"export", project, "-o", dir + "/Brevora/out.pdf"}, "out.pdf"},
      {"run", {"run", project, "--pdf-style", "Default", "--jobs", "1"}, "Letter_1-20.pdf"},
      {"run --document", {"run", project, "--document"}, "Letter_1-20.qxp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runBrevora(c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count(r.err, reason), 1u) << r.err;
    EXPECT_NE(r.err.find(c.result), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(dir + "/Brevora/out.pdf"), old);
  // The folder must hold the old PDF and nothing else, which rules out new results and temporary
  // files alike.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir + "/Brevora"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out.pdf"});
}

}  // namespace
