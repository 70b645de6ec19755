// The temporary files of the program: each process keeps them in a private
// folder of its own, which goes when it ends (normally or by Ctrl-C and
// SIGTERM); a merged document keeps its pictures beside itself; the old
// fixed names in the shared temporary folder are never used, whatever
// another user put there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/RunBrevora.h"
#include "scripting/WorkbookFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_app;

// Points $TMPDIR (which the programs inherit) at a fresh folder.
class TemporaryFiles : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = makeTempDir();
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    badges_ = copyExample("badges");
    project_ = badges_ + "/Badges.qxp";
  }
  void TearDown() override {
    if (old_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_.c_str(), 1);
  }
  // What is left in the temporary folder, besides what the test planted.
  std::string left(const std::vector<std::string>& planted = {}) const {
    std::string out;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string name = e.path().filename().string();
      if (std::find(planted.begin(), planted.end(), name) == planted.end()) out += name + " ";
    }
    return out;
  }

  std::string tmp_, old_, badges_, project_;
};

TEST_F(TemporaryFiles, NoCommandLeavesAnythingInTheTemporaryFolder) {
  // The badges make a QR code per record (data show of a workbook, which
  // unpacks its pictures, is in DataWorkbook).
  const std::string png = badges_ + "/page.png";
  const std::vector<std::vector<std::string>> commands = {
      {"run", project_, "--pdf-style", "Default", "--jobs", "1", "--yes"},
      {"run", project_, "--pdf-style", "Default", "--jobs", "2", "--yes"},
      {"check", project_},
      {"preview", project_, "--record", "3", "--png", png},
      {"run", project_, "--document", "--yes"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    auto r = runBrevora(args);
    // (check answers 1 for the missing photo it finds in the example.)
    EXPECT_EQ(r.status, args[0] == "check" ? 1 : 0) << r.err;
    EXPECT_EQ(left(), "");
  }
}

TEST_F(TemporaryFiles, AMergedDocumentKeepsItsQRCodesBesideItself) {
  auto r = runBrevora({"run", project_, "--document", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(left(), "");
  const std::string merged = badges_ + "/Brevora/Badges_1-6.qxp";
  ASSERT_TRUE(fs::is_regular_file(merged));
  std::string beside;
  for (const auto& e : fs::directory_iterator(badges_ + "/Brevora"))
    beside += e.path().filename().string() + " ";
  EXPECT_TRUE(beside == "Badges_1-6.qxp Badges_1-6.pictures " ||
              beside == "Badges_1-6.pictures Badges_1-6.qxp ")
      << beside;
  const std::string codes = badges_ + "/Brevora/Badges_1-6.pictures/codes";
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(fs::is_regular_file(codes + "/QRContact_" + std::to_string(i) + ".png")) << i;

  // Long after the run's process is gone, the saved document still finds
  // every QR code, also when exported by another process.
  const std::string pdf = badges_ + "/merged.pdf";
  r = runBrevora({"export", merged, "-o", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("QRContact"), std::string::npos) << r.err;
  EXPECT_EQ(pages(pdf), 6);
  EXPECT_EQ(left(), "");

  // A second run gives the same pictures the same names: nothing piles up.
  ASSERT_EQ(runBrevora({"run", project_, "--document", "--yes"}).status, 0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(codes)) ++files;
  EXPECT_EQ(files, 6u);
}

TEST_F(TemporaryFiles, AMergedDocumentKeepsItsWorkbookPicturesBesideItself) {
  using namespace workbook_files;
  // Two badges whose photos are pictures placed in the workbook's rows.
  auto parts = workbookParts({{"S", sheetXml("<row><c t=\"inlineStr\"><is><t>First</t></is></c>"
                                             "</row><row><c t=\"inlineStr\"><is><t>Ada</t></is>"
                                             "</c></row><row><c t=\"inlineStr\"><is><t>Bruno"
                                             "</t></is></c></row>")}});
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  auto pic = [](int row, const char* id) {
    return "<oneCellAnchor><from><col>1</col><row>" + std::to_string(row - 1) +
           "</row></from><pic><nvPicPr><cNvPr name=\"Photo\"/></nvPicPr><blipFill><blip "
           "embed=\"" +
           id + "\"/></blipFill></pic></oneCellAnchor>";
  };
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships><Relationship Id=\"d\" Type=\"" + rel +
                       "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
  parts.push_back({"xl/drawings/drawing1.xml", "<wsDr>" + pic(2, "a") + pic(3, "b") + "</wsDr>"});
  parts.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                   "<Relationships><Relationship Id=\"a\" Type=\"" + rel +
                       "image\" Target=\"../media/image1.png\"/><Relationship Id=\"b\" Type=\"" +
                       rel + "image\" Target=\"../media/image2.png\"/></Relationships>"});
  parts.push_back({"xl/media/image1.png", readFile(badges_ + "/photos/ada.png")});
  parts.push_back({"xl/media/image2.png", readFile(badges_ + "/photos/bruno.png")});
  const std::string book = badges_ + "/people.xlsx";
  ASSERT_TRUE(writeZip(book, parts));

  auto r = runBrevora({"run", project_, "--data", book, "--document", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(left(), "");
  const std::string kept = badges_ + "/Brevora/Badges_1-2.pictures/workbook-1/xl/media";
  EXPECT_EQ(readFile(kept + "/image1.png"), readFile(badges_ + "/photos/ada.png"));
  EXPECT_EQ(readFile(kept + "/image2.png"), readFile(badges_ + "/photos/bruno.png"));
  const std::string pdf = badges_ + "/merged.pdf";
  r = runBrevora({"export", badges_ + "/Brevora/Badges_1-2.qxp", "-o", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("missing"), std::string::npos) << r.err;
  EXPECT_EQ(pages(pdf), 2);
}

TEST_F(TemporaryFiles, ARunStoppedByASignalTakesItsPrivateFolderAlong) {
  // Enough badges that the run is still making QR codes when it is stopped.
  std::string csv = readFile(badges_ + "/badges.csv");
  const std::string header = csv.substr(0, csv.find('\n') + 1);
  std::string many = header;
  for (int i = 0; i < 3000; ++i)
    many += "N" + std::to_string(i) + ";L;C;A;Expo;photos/ada.png;https://example.org/" +
            std::to_string(i) + ";\n";
  writeFile(badges_ + "/many.csv", many);
  // The workers of a run over two processes each have their own folder.
  const struct {
    int sig;
    const char* jobs;
  } cases[] = {{SIGINT, "1"}, {SIGTERM, "1"}, {SIGINT, "2"}};
  for (const auto& c : cases) {
    const int sig = c.sig;
    SCOPED_TRACE(std::to_string(sig) + " with --jobs " + c.jobs);
    const pid_t pid = startBrevora({"run", project_, "--data", badges_ + "/many.csv", "--pdf-style",
                                    "Default", "--jobs", c.jobs, "--yes"});
    ASSERT_GT(pid, 0);
    // Wait (generously) until its private folder holds QR codes.
    bool making = false;
    for (int i = 0; i < 600 && !making; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& e : fs::directory_iterator(tmp_)) {
        std::error_code ec;
        making = making || !fs::is_empty(e.path() / "codes", ec);
      }
    }
    EXPECT_TRUE(making) << "the run made no QR code";
    ::kill(pid, sig);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(left(), "");
  }
}

// As root, the names the program once used in the shared temporary folder,
// planted by another user as links (to a file only root may read, to a
// folder of root's) and as FIFOs: the program touches none of them, and
// its clipboard file is readable by its owner alone.
TEST_F(TemporaryFiles, NamesPlantedInTheSharedFolderAreNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  using namespace workbook_files;
  // A workbook with a picture in the second record, as a spreadsheet has it.
  const auto parts = onePictureWorkbook("image1.png", pngBytes());
  const std::string book = badges_ + "/book.xlsx";
  ASSERT_TRUE(writeZip(book, parts));

  const std::string secret = badges_ + "/secret";
  const std::string secretFolder = badges_ + "/secret-folder";
  struct Case {
    const char* name;
    bool fifo;
    std::string target;
  } cases[] = {
      {"clipboard.txt", false, secret},
      {"clipboard.txt", true, ""},
      {"BvData_xlsx", false, secretFolder},
      {"BvData_xlsx", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " as a FIFO" : " as a link"));
    writeFile(secret, "root's own");
    ::chmod(secret.c_str(), 0600);
    fs::remove_all(secretFolder);
    fs::create_directory(secretFolder);
    const std::string planted = tmp_ + "/" + c.name;
    fs::remove(planted);
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
      // Held open for reading, so that a writer would not wait but write.
      reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      fs::create_symlink(c.target, planted);
    }
    ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    auto paste = runBrevora({"data", "paste", project_}, "X\tY\nx\ty\n");
    EXPECT_EQ(paste.status, 0) << paste.err;
    auto show = runBrevora({"data", "show", "--json", book});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\"Photo\": \"" + tmp_ + "/brevora-"), std::string::npos) << show.out;

    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    if (c.fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
      ::close(reader);
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(fs::read_symlink(planted), c.target);
    }
    EXPECT_EQ(readFile(secret), "root's own");
    EXPECT_TRUE(fs::is_empty(secretFolder));
    EXPECT_EQ(left({c.name}), "");

    // The pasted text is kept beside the project, for its owner alone.
    const std::string kept = badges_ + "/Badges.clipboard.txt";
    ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(kept).rfind("X\tY", 0), 0u);
    fs::remove(planted);
  }
}

}  // namespace
