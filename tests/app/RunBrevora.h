#pragma once
// Runs the built brevora program as a person would from a shell and captures
// what it prints. Used by the end-to-end tests.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_app {

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `brevora args...` with `input` on standard input.
RunResult runBrevora(const std::vector<std::string>& args, const std::string& input = "");
// Runs the program at `exe` the same way (a copy of brevora, say).
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& input = "");
// Starts `brevora args...` in the background, its standard output thrown
// away and its standard error written to `errFile`. Answers its process id;
// the caller waits for it.
pid_t startBrevora(const std::vector<std::string>& args, const std::string& errFile = "/dev/null");
// The built brevora program.
std::string brevoraPath();

// A fresh empty folder under the test's working folder, removed at exit.
std::string makeTempDir();

// Path of a file under the source tree, e.g. "examples/letter/addresses.csv".
std::string sourcePath(const std::string& relative);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A copy of examples/NAME in a fresh temporary folder, without the Brevora
// output folder a run there may have left. Answers the copy's folder.
std::string copyExample(const std::string& name);

// Runs `command` with /bin/sh and answers what it printed on standard output;
// `status`, where given, receives its exit status (-1 when it did not exit).
std::string shell(const std::string& command, int* status = nullptr);
// The number of pages qpdf counts in `pdf`; -1 when qpdf finds fault with it.
// These two are the PDF tests' own (pdf/PdfTestUtil.h).
int pages(const std::string& pdf);
// The text of page `page` (1 is the first) as pdftotext reads it.
std::string pageText(const std::string& pdf, int page);
// Whether `pdf` passes qpdf --check without errors or warnings.
bool qpdfCheck(const std::string& pdf);

// A word of a page with its box, as pdftotext -bbox reads it.
struct Word {
  std::string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // points from the page's top left
};
// The words of page `page` (1 is the first) in reading order.
std::vector<Word> words(const std::string& pdf, int page);
// The first word of that text on the page; a test failure when there is none.
Word wordOn(const std::string& pdf, int page, const std::string& text);

}  // namespace testing_app
