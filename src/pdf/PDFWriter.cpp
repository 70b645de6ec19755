#include "pdf/PDFWriter.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

void appendFormat(std::string& out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

void appendString(std::string& out, const char* text) {
  if (text) out.append(text);
}

void writePDFObjs(const std::vector<BVPDFObjRef>& objects, std::string& out,
                  std::vector<int64_t>& offsets, size_t first) {
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets[first + i] = static_cast<int64_t>(out.size());
    appendFormat(out, "%zu 0 obj\n", first + i + 1);
    objects[i]->appendPdfData(out);
    appendString(out, "endobj\n");
  }
}

void writeXRef(std::string& out, const std::vector<int64_t>& offsets, size_t count) {
  appendString(out, "xref\n");
  appendFormat(out, "0 %zu\n", count + 1);
  appendString(out, "0000000000 65535 f \n");
  out.reserve(out.size() + 20 * count);
  for (size_t i = 0; i < count && i < offsets.size(); ++i)
    appendFormat(out, "%010lld 00000 n \n", static_cast<long long>(offsets[i]));
}

void writeTrailer(std::string& out, size_t count, int64_t startxref) {
  appendString(out, "trailer\n");
  appendFormat(out, "<</Size %zu /Info 1 0 R /Root 2 0 R>>\n", count + 1);
  appendString(out, "startxref\n");
  appendFormat(out, "%lld\n", static_cast<long long>(startxref));
  appendString(out, "%%EOF\n");
}

std::optional<std::string> pdfHeaderWithPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  char first[8] = {};
  in.read(first, sizeof first);
  std::string header(first, static_cast<size_t>(in.gcount()));
  header.append("\n%\xE2\xE3\xCF\xD3\n");
  return header;
}

std::string emptyDocumentHeader() {
  return "%PDF-1.3\n%\xE2\x80\x9A\xE2\x80\x9E\xC5\x93\xE2\x80\x9D\n";
}

std::optional<std::string> compressedData(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size())) + 4;
  std::string out;
  try {
    out.resize(size);
  } catch (...) {
    return std::nullopt;
  }
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK)
    return std::nullopt;
  out.resize(size);
  out.shrink_to_fit();
  return out;
}
