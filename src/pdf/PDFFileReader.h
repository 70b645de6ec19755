#pragma once
// A PDF file read at the byte level, without an object graph: the
// cross-reference tables of a file with classic "xref" sections (one or
// more, chained by /Prev), each object's bytes by number, and a tokenizer
// that skips values and tells their spans. For changes that keep most of a
// file's bytes as they stand: an update appended to a file, a join that
// copies objects renumbered.
//
// Only the plain shape is read: classic xref tables and "trailer"
// dictionaries, no encryption. A cross-reference stream, a hybrid file
// (/XRefStm), an /Encrypt entry or a damaged table make open answer none;
// an object whose bytes do not start with "N G obj" where the table says,
// or a stream without "endstream" after its /Length bytes, make the lookup
// answer none. Callers then take the path through the object graph.
//
// The file is mapped read-only for the reader's lifetime; every span and
// view points into it.
//
// May call: the object model (scalarDict), the C library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/BVPDFObj.h"

namespace pdfbytes {

constexpr std::size_t kNone = std::string_view::npos;

// A range of bytes [begin, end) of a file; begin == kNone when there is none.
struct Span {
  std::size_t begin = kNone;
  std::size_t end = kNone;
  bool ok() const { return begin != kNone; }
  std::string_view in(std::string_view s) const {
    return ok() ? s.substr(begin, end - begin) : std::string_view();
  }
};

// An indirect reference "num gen R".
struct Ref {
  std::uint32_t num = 0;
  std::uint32_t gen = 0;
};

// The position after the white space and comments at pos.
std::size_t skipSpace(std::string_view s, std::size_t pos);

// The value at pos (white space first skipped): a dictionary, array,
// literal or hexadecimal string, name, number, reference "n g R" (one
// value) or keyword (true, false, null, and also obj, stream, endobj,
// which callers check). Not ok when no complete value starts there or a
// container is not closed before the end of s.
Span valueAt(std::string_view s, std::size_t pos);

// The entries of the dictionary value at span ("<< /Key value ... >>"):
// each key's name bytes after "/" with #xx escapes decoded, and the span of
// its value. None when the span holds no well-formed dictionary.
struct DictEntry {
  std::string key;
  Span keySpan;  // the key as written, "/" included
  Span value;
};
std::optional<std::vector<DictEntry>> dictEntries(std::string_view s, Span dict);
// The value of key in the dictionary at span; not ok when it has none (or
// is no dictionary).
Span dictValue(std::string_view s, Span dict, std::string_view key);

// The reference the value is ("12 0 R"); none for anything else.
std::optional<Ref> refOf(std::string_view value);
// The integer the value is (optionally signed digits); none for anything else.
std::optional<std::int64_t> integerOf(std::string_view value);
// The bytes of a literal "(...)" (escapes decoded, end-of-line sequences
// as PDF reads them) or hexadecimal "<...>" string; none for anything else.
std::optional<std::string> stringOf(std::string_view value);

// The value at pos as valueAt finds it, each reference inside it appended
// to refs (its span and the reference), in one pass over its bytes. Not ok
// (refs as they were) when no complete value starts there.
Span scanValue(std::string_view s, std::size_t pos, std::vector<std::pair<Span, Ref>>& refs);

// Calls proc for every reference inside span, in order, with the
// reference's own span; strings, names and comments are not looked into.
// False when the span does not tokenize to the end.
bool enumReferences(std::string_view s, Span span,
                    const std::function<void(Span where, Ref ref)>& proc);

}  // namespace pdfbytes

class PDFFileReader {
 public:
  // Maps the file and reads its cross-reference chain. None (with why set
  // when given) when the file cannot be read or is not of the plain shape.
  static std::unique_ptr<PDFFileReader> open(const std::string& path, std::string* why = nullptr);
  ~PDFFileReader();
  PDFFileReader(const PDFFileReader&) = delete;
  PDFFileReader& operator=(const PDFFileReader&) = delete;

  const std::string& path() const { return path_; }
  std::string_view bytes() const { return bytes_; }
  // The last trailer dictionary of the file (its latest update).
  pdfbytes::Span trailer() const { return trailer_; }
  // Where that trailer's cross-reference section starts ("startxref").
  std::size_t startxref() const { return startxref_; }
  // One more than the highest object number of the chain (at least the
  // trailer's /Size).
  std::uint32_t objectLimit() const { return std::uint32_t(offsets_.size()); }
  // True when object num is in use in the latest version of the file.
  bool inUse(std::uint32_t num) const { return num < offsets_.size() && offsets_[num] > 0; }
  // The generation of object num's latest version; 0 when unknown.
  std::uint16_t generation(std::uint32_t num) const { return num < gens_.size() ? gens_[num] : 0; }

  // The latest version of object num: the span of its value and, for a
  // stream, the span of its data (by /Length, direct or indirect). None
  // when it is free or its bytes are not where and what the table says.
  struct Object {
    pdfbytes::Span value;
    pdfbytes::Span data;  // not ok: no stream
  };
  // With refs given, every reference in the value (outside stream data) is
  // appended to it, found in the same pass over the bytes.
  std::optional<Object> object(
      std::uint32_t num,
      std::vector<std::pair<pdfbytes::Span, pdfbytes::Ref>>* refs = nullptr) const;
  // Lets the system take back the mapped pages read so far (they are read
  // again from the file when needed): a reader kept open while others are
  // used does not hold the file's size in memory.
  void releasePages() const;

  // The value referred to when the span holds a reference (for a stream:
  // its dictionary), else the span.
  pdfbytes::Span resolve(pdfbytes::Span value) const;

  // The entries of the dictionary at span made into model objects for
  // reading and editing: strings decoded (BVPDFString), integers
  // (BVPDFNumber), true and false (BVPDFBoolean); anything else is kept as
  // written, and is written back so. None when it is no dictionary.
  // *holdsReference (when given) tells whether a value kept as written
  // contains a reference.
  std::shared_ptr<BVPDFDict> scalarDict(pdfbytes::Span dict, bool* holdsReference = nullptr) const;

 private:
  PDFFileReader() = default;
  bool readXRefChain(std::string* why);
  pdfbytes::Span valueOf(std::uint32_t num, std::size_t* after,
                         std::vector<std::pair<pdfbytes::Span, pdfbytes::Ref>>* refs) const;

  std::string path_;
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::string_view bytes_;
  pdfbytes::Span trailer_;
  std::size_t startxref_ = 0;
  // Per object number: the byte offset of its latest version, 0 when free
  // or absent; and its generation.
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint16_t> gens_;
};

// The plain document shape that byte-level changes handle: an indirect
// /Root and /Info in the trailer, a catalog holding /Type and /Pages alone,
// and a page tree flat under its root: the root a /Pages dictionary
// without /Parent whose /Kids is an array (direct or not) of references, each to a
// /Page whose /Parent is the root, and whose /Count is the number of kids.
struct PlainPageTree {
  pdfbytes::Ref catalog;
  pdfbytes::Ref info;
  pdfbytes::Ref root;  // the page tree root
  std::vector<pdfbytes::DictEntry> rootEntries;
  std::vector<pdfbytes::Ref> kids;
};
// None (why tells what differs) when the file is not of that shape.
std::optional<PlainPageTree> plainPageTree(const PDFFileReader& reader, std::string* why = nullptr);
