#pragma once
// Pictures brevora serve draws outside the host: a PDF's first page (the
// run's output shown on the page).

#include <string>

namespace app {

// The first page of a PDF file as PNG bytes, 72 pixels an inch; empty when
// the file cannot be read.
std::string firstPagePNG(const std::string& pdfPath);

}  // namespace app
