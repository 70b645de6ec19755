#pragma once
// Joining the pages of several files at the byte level: every object a
// page reaches is copied as it stands, renumbered (each "n g R" outside
// stream data rewritten, stream data copied verbatim), under one new page
// tree root, catalog and information dictionary. Nothing is parsed into a
// graph, decoded or compressed again, and the output is streamed to its
// file, so memory stays small whatever the number of pages. Fonts and
// images that are the same bytes in several sources (with what they refer
// to) are written once, and every page refers to that one.
//
// May call: the byte-level reader (PDFFileReader.h), the object model, the
// atomic file writer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/BVPDFObj.h"
#include "pdf/PDFFileReader.h"

// One file to join, read and checked.
class PDFJoinSource {
 public:
  // The file at path when it is of the plain shape (plainPageTree) with no
  // inheritable page attribute (MediaBox, CropBox, Resources, Rotate) on
  // its root and an information dictionary without references; none with
  // why set otherwise.
  static std::unique_ptr<PDFJoinSource> open(const std::string& path, std::string* why = nullptr);

  const std::string& path() const { return reader_->path(); }
  std::size_t pageCount() const { return tree_.kids.size(); }
  // The information dictionary as PDFFileReader::scalarDict makes it.
  const std::shared_ptr<BVPDFDict>& info() const { return info_; }
  const PDFFileReader& reader() const { return *reader_; }
  const PlainPageTree& tree() const { return tree_; }

 private:
  std::unique_ptr<PDFFileReader> reader_;
  PlainPageTree tree_;
  std::shared_ptr<BVPDFDict> info_;
};

enum class ByteJoin {
  kWritten,   // outPath holds the joined file
  kNotPlain,  // an object of a source is not what its table says: nothing written
  kFailed,    // the file could not be written (why says so): nothing written
};

// Writes the pages of the sources, in order, to outPath (atomically); the
// information dictionary is the first source's as editInfo leaves it.
// *pages (when given) is the number of pages written.
ByteJoin joinPagesAtByteLevel(const std::vector<const PDFJoinSource*>& sources,
                              const std::string& outPath,
                              const std::function<void(BVPDFDict& info)>& editInfo,
                              std::int64_t* pages = nullptr, std::string* why = nullptr);
