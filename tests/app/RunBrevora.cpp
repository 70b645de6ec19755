/*
 * Starts programs for the end-to-end tests, captures their output, and reads back the files and
 * PDFs they leave. Both ways of starting one first set up signals and preference folders, then
 * fork and exec; runProgram also feeds and drains three pipes, while startBrevora returns at once
 * and leaves the waiting to its caller. The PDF helpers go through shell or the PDF tests' own
 * utilities. Temporary folders are recorded in one static list and removed when the test program
 * exits.
 */
#include "RunBrevora.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pdf/PdfTestUtil.h"

namespace testing_app {

std::string brevoraPath() {
  if (const char* p = std::getenv("BREVORA_BIN")) return p;
  return std::string(BREVORA_BINARY_DIR) + "/app/brevora";
}

namespace {

// Reads until end of file, which comes only once every copy of the pipe's write end is closed. It
// closes `fd` itself, so the caller must not.
std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// What every started program shares: a test does not die of SIGPIPE when a
// program exits before reading all its input (the writer then just stops),
// and the program keeps its preferences and its log in folders of the tests'
// own, once per test program (a test may point it elsewhere afterwards).
void prepareToStart() {
  static const bool pipeIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)pipeIgnored;
  static const bool userFolders = [] {
    const std::string home = makeTempDir();
    return setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1) == 0 &&
           setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1) == 0;
  }();
  (void)userFolders;
}

// The argument vector of exec: `first` and the arguments.
std::vector<char*> argVector(const std::string& first, const std::vector<std::string>& args) {
  // The pointers lead into `first` and `args`, so both must outlive the vector; exec needs the
  // null pointer at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(first.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

pid_t startBrevora(const std::vector<std::string>& args, const std::string& errFile) {
  prepareToStart();
  const std::string exe = brevoraPath(), name = "brevora";
  std::vector<char*> argv = argVector(name, args);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // the program gets the default, as from a shell
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the static destructors inherited from the test program; a plain exit would run
    // makeTempDir's cleanup in the child and delete folders the tests still use.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

RunResult runBrevora(const std::vector<std::string>& args, const std::string& input) {
  return runProgram(brevoraPath(), args, input);
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& input) {
  prepareToStart();
  int inPipe[2], outPipe[2], errPipe[2];
  std::vector<char*> argv = argVector(exe, args);
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // the program gets the default, as from a shell
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Descriptors 0 to 2 are duplicates by now. If the child kept inPipe[1], it would hold its own
    // standard input open and never see its end.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops the child's ends; with its own copy of a write end open, readAll would wait
  // forever.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Input, output and errors move at the same time because a pipe holds only a limited amount:
  // writing all input first could block both sides once the program's output fills its pipe.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(inPipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing the write end is what tells the program that its input is over.
    close(inPipe[1]);
  });
  RunResult r;
  std::thread errReader([&] { r.err = readAll(errPipe[0]); });
  r.out = readAll(outPipe[0]);
  errReader.join();
  writer.join();
  int status = 0;
  // Waits only after both outputs are drained, so the program cannot be stuck on a full pipe.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string makeTempDir() {
  std::string templ = std::filesystem::current_path().string() + "/tmp-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // `made` is constructed before `cleanup` and therefore destroyed after it, so the destructor can
  // still walk the list.
  static std::vector<std::string> made;
  static struct Cleanup {
    ~Cleanup() {
      for (const auto& d : made) std::filesystem::remove_all(d);
    }
  } cleanup;
  made.push_back(templ);
  return templ;
}

std::string sourcePath(const std::string& relative) {
  return std::string(BREVORA_SOURCE_DIR) + "/" + relative;
}

// A file that cannot be opened reads as an empty string, so tests that compare contents often
// assert first that they are not empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string copyExample(const std::string& name) {
  const std::string dir = makeTempDir() + "/" + name;
  std::filesystem::copy(sourcePath("examples/" + name), dir,
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(dir + "/Brevora");
  return dir;
}

std::string shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = p ? pclose(p) : -1;
  // The conditional covers the whole test: a command that exits with 5 gives 5; a failed popen or
  // a death by signal gives -1.
  if (status) *status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

int pages(const std::string& pdf) { return pdftest::pageCount(pdf); }

std::string pageText(const std::string& pdf, int page) {
  return shell("pdftotext -q -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
               pdf + "' -");
}

bool qpdfCheck(const std::string& pdf) { return pdftest::qpdfCheck(pdf) == 0; }

std::vector<Word> words(const std::string& pdf, int page) {
  const std::string n = std::to_string(page);
  const std::string html = shell("pdftotext -bbox -f " + n + " -l " + n + " '" + pdf + "' -");
  static const std::regex kWord(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)"
      "</word>");
  std::vector<Word> out;
  for (std::sregex_iterator i(html.begin(), html.end(), kWord), end; i != end; ++i) {
    const auto& m = *i;
    // The text is the fifth group but the first member of Word. It is taken as pdftotext wrote it,
    // with HTML entities such as &amp; left undecoded.
    out.push_back({m[5].str(), std::stod(m[1].str()), std::stod(m[2].str()), std::stod(m[3].str()),
                   std::stod(m[4].str())});
  }
  return out;
}

Word wordOn(const std::string& pdf, int page, const std::string& text) {
  for (const auto& w : words(pdf, page))
    if (w.text == text) return w;
  // The failure is not fatal: the test goes on with an empty Word whose box is all zeros.
  ADD_FAILURE() << "'" << text << "' is not on page " << page;
  return {};
}

}  // namespace testing_app
