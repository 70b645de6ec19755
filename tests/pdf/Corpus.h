#pragma once
// A small corpus of real PDF files made with the tools of this system:
// cairo and pango output, qpdf's object streams, linearization and
// encryption, a page tree with an intermediate Pages node that holds the
// pages' size and resources, a tagged file, a JPEG page and a Type 3 font
// with a tiny font matrix.

#include <string>
#include <vector>

namespace pdftest {

// Text pages drawn with pango (an embedded font), a filled shape, a
// gradient and a translucent image. `tagged` adds structure tags.
void makeCairoDoc(const std::string& path, int pages, bool tagged = false,
                  const std::string& label = "Letter");
// One page of vector artwork (rectangles, a circle, a gradient), A4.
void makeCairoBackground(const std::string& path);
// 3 pages under an intermediate Pages node that holds MediaBox, Resources
// and Rotate; the root holds none of them.
void makeInheritedDoc(const std::string& path);
// 2 pages showing a Type 3 font whose FontMatrix is 0.0005.
void makeType3Doc(const std::string& path);

struct CorpusFile {
  std::string name;
  std::string path;
  int pages;
};

// Makes every kind of file in `dir` (once per process) and lists them.
const std::vector<CorpusFile>& corpus(const std::string& dir);

}  // namespace pdftest
