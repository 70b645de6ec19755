#pragma once
// Helpers for tests of the PDF engine and parser: small PDF files written
// object by object (with a correct cross-reference table), command-line
// tools run on files, and page renderings compared.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pdftest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A stream object's body: the dictionary entries (without "<<" ">>"), the
// right /Length, and the data.
inline std::string streamObj(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

inline std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Flate data of `prefix` followed by `count` copies of the byte (zlib at its
// best ratio, about 1:1000), made in pieces: a bomb of hundreds of megabytes
// costs a few hundred kilobytes and no more memory.
inline std::string deflatedRepeats(size_t count, char byte = '\0', const std::string& prefix = "") {
  z_stream zs{};
  deflateInit(&zs, Z_BEST_COMPRESSION);
  const std::string piece(1 << 20, byte);
  std::string out;
  char buffer[1 << 16];
  auto feed = [&](const char* data, size_t n, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      ::deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed(prefix.data(), prefix.size(), Z_NO_FLUSH);
  size_t left = count;
  do {
    const size_t n = std::min(left, piece.size());
    left -= n;
    feed(piece.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  } while (left > 0);
  deflateEnd(&zs);
  return out;
}

// A file whose page (object 3) is kept in an object stream (object 4) that
// goes on with `padding` spaces, found through a cross-reference stream
// (object 5).
inline std::string pdfWithObjectStream(size_t padding) {
  const std::string head = "3 0 ";
  const std::string data = deflatedRepeats(
      padding, ' ', head + "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  std::string out = "%PDF-1.5\n";
  size_t offsets[6] = {};
  const std::string objects[] = {
      "", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "",
      "<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
          " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream"};
  for (int n : {1, 2, 4}) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  offsets[5] = out.size();
  // Rows of 1 + 4 + 1 bytes: type, offset (or object stream), generation (or index).
  std::string rows;
  auto row = [&](int type, size_t field, int last) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xFF);
    rows += static_cast<char>(last);
  };
  row(0, 0, 255);
  row(1, offsets[1], 0);
  row(1, offsets[2], 0);
  row(2, 4, 0);
  row(1, offsets[4], 0);
  row(1, offsets[5], 0);
  out += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 1] /Root 1 0 R /Length " +
         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(offsets[5]) + "\n%%EOF\n";
  return out;
}

// A PDF file of the given object bodies, numbered from 1; the trailer names
// object `root` as the catalog and `info` (when above 0) as the
// information dictionary.
inline std::string makePdf(const std::vector<std::string>& objects, int root = 1, int info = 0,
                           const std::string& version = "1.4") {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " +
         std::to_string(root) + " 0 R";
  if (info > 0) out += " /Info " + std::to_string(info) + " 0 R";
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A simple n-page file: catalog 1, pages 2, then per page a page object and
// a content stream drawing "Page <i>" in Helvetica (font object 3).
inline std::string simplePdf(int pages, const std::string& mediaBox = "[0 0 200 100]") {
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " /Contents " +
                   std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objs.push_back(
        streamObj("", "BT /F1 12 Tf 20 50 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
  }
  return makePdf(objs);
}

struct Run {
  int status = -1;
  std::string out;
};

// Runs a shell command, capturing standard output (standard error is dropped).
inline Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// `qpdf --check`: 0 for a clean file, 3 for warnings, 2 for errors.
inline int qpdfCheck(const std::string& path) { return run("qpdf --check " + quote(path)).status; }

inline std::string pdfText(const std::string& path) {
  return run("pdftotext -layout " + quote(path) + " -").out;
}

inline int pageCount(const std::string& path) {
  Run r = run("qpdf --show-npages " + quote(path));
  return r.status == 0 ? std::stoi(r.out) : -1;
}

// Each page's text (pdftotext, pages ending in form feeds).
inline std::vector<std::string> pageTexts(const std::string& path) {
  std::vector<std::string> pages;
  const std::string text = run("pdftotext -q " + quote(path) + " -").out;
  std::size_t start = 0, end;
  while ((end = text.find('\f', start)) != std::string::npos) {
    pages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pages;
}

// A folder of the running test's own, "<prefix>-<test name>" in the current
// folder, made empty on first use: tests may run as parallel processes.
inline std::string testWorkDir(const std::string& prefix) {
  static const std::string dir = [&] {
    std::filesystem::path d =
        std::filesystem::current_path() /
        (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// Each page rendered at 50 dpi, as PPM bytes.
inline std::vector<std::string> renderPages(const std::string& path, const std::string& workDir) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(workDir) / ("render-" + fs::path(path).filename().string());
  fs::remove_all(dir);
  fs::create_directories(dir);
  run("pdftoppm -r 50 " + quote(path) + " " + quote((dir / "p").string()));
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> pages;
  for (auto& f : files) pages.push_back(readFile(f));
  return pages;
}

// The share of bytes of two renderings that differ by more than `tolerance`;
// 1 when their sizes differ.
inline double renderDifference(const std::string& a, const std::string& b, int tolerance = 8) {
  if (a.size() != b.size() || a.empty()) return 1;
  size_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                 static_cast<int>(static_cast<unsigned char>(b[i]))) > tolerance)
      ++diff;
  return static_cast<double>(diff) / static_cast<double>(a.size());
}

}  // namespace pdftest
