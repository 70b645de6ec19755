#include "pdf/PDFWriter.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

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

namespace {

// One deflate state per thread, reset between streams: zlib's compress sets
// up (and frees) a quarter megabyte of state per call, which on many small
// streams costs more than the compression and makes the threads queue for
// the allocator. A reset state with the same level gives the same bytes.
struct Deflater {
  z_stream zs{};
  bool ready = false;
  std::string scratch;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

}  // namespace

std::optional<std::string> compressedData(const std::string& data) {
  thread_local Deflater d;
  try {
    if (!d.ready) {
      if (deflateInit(&d.zs, Z_DEFAULT_COMPRESSION) != Z_OK) return std::nullopt;
      d.ready = true;
    } else if (deflateReset(&d.zs) != Z_OK) {
      return std::nullopt;
    }
    // Like compress: the whole input and an output of compressBound bytes
    // (+ 4) in one deflate call that finishes the stream.
    uLong bound = compressBound(static_cast<uLong>(data.size())) + 4;
    if (d.scratch.size() < bound) d.scratch.resize(bound);
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.zs.avail_in = static_cast<uInt>(data.size());
    d.zs.next_out = reinterpret_cast<Bytef*>(d.scratch.data());
    d.zs.avail_out = static_cast<uInt>(bound);
    if (deflate(&d.zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    std::string out(d.scratch.data(), d.zs.total_out);
    // A very large stream's scratch buffer is not kept for the next one.
    if (d.scratch.size() > (8u << 20)) std::string().swap(d.scratch);
    return out;
  } catch (const std::bad_alloc&) {
    throw;  // no memory fails the write; it is not a reason to write plainly
  } catch (...) {
    return std::nullopt;
  }
}
