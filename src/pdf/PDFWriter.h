#pragma once
// The pieces of a classic PDF 1.3 file: numbered objects, one cross-reference
// section and the trailer, appended to a growable byte buffer. The document
// writer (BVPDFDoc::pdfData) puts them together.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/BVPDFObj.h"

// For each object i: offsets[first + i] = the current length of `out`, then
// "<first + i + 1> 0 obj\n", the object's bytes and "endobj\n".
void writePDFObjs(const std::vector<BVPDFObjRef>& objects, std::string& out,
                  std::vector<int64_t>& offsets, size_t first);
// "xref\n", "0 <count + 1>\n", the free entry, then one 20-byte entry per offset.
void writeXRef(std::string& out, const std::vector<int64_t>& offsets, size_t count);
// "trailer\n", the trailer dictionary (Info 1, Root 2), "startxref\n", the
// offset and "%%EOF\n".
void writeTrailer(std::string& out, size_t count, int64_t startxref);
// The first 8 bytes of the file followed by 0A 25 E2 E3 CF D3 0A; nothing
// when the file cannot be read.
std::optional<std::string> pdfHeaderWithPath(const std::string& path);
// The header of a document made without a file: "%PDF-1.3\n%‚„œ”\n" in UTF-8.
std::string emptyDocumentHeader();
// The data compressed with zlib's one-shot compress at the default level:
// the zlib stream /FlateDecode expects. Nothing when compress fails; throws
// std::bad_alloc when memory runs out.
std::optional<std::string> compressedData(const std::string& data);
// printf formatting into a 256-byte buffer, appended (at most 255 bytes).
void appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendString(std::string& out, const char* text);
