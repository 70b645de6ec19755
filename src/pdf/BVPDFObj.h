#pragma once
// The PDF object model: one class per PDF object type, shared and
// reference-counted. Every object has a text form (`pdfString`, for
// comparisons and short descriptions) and its serialized bytes (`pdfData`,
// what the file writer puts into the file).
//
// Scalars (booleans, numbers, strings, names, null) are written inline;
// containers (arrays, dictionaries, streams) are always indirect objects,
// referred to by the object number the writer gives them (`objNum`).
//
// Ownership: containers hold their elements and entry values strongly
// (std::shared_ptr); a dictionary's `parent` and a stream's `streamRef` do
// not own. The graph may hold cycles through entries (an annotation's /P
// back to its page): every walk carries a visited set.
//
// Uses: support (text conversions), pdfparser (the stream handle type), zlib.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pdfparser/PdfParser.h"

class BVPDFObj;
class BVPDFArray;
class BVPDFDict;
class BVPDFStream;

using BVPDFObjRef = std::shared_ptr<BVPDFObj>;

// A rectangle in points: origin and size (not normalized).
struct BVRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool operator==(const BVRect&) const = default;
};

// A boxed number: an integer, a real read from a file (single precision) or
// a real set by the engine (double precision).
using BVBoxedNumber = std::variant<int64_t, float, double>;

// The visit function of a graph walk: the container met and the caller's
// data; false stops the walk.
using BVPDFEnumProc = bool (*)(const BVPDFObjRef& obj, void* userData);

// Stream data formats.
// Flate bytes: compressed by the engine, or a source stream's stored bytes
// under one Flate filter without predictor that inflate whole (the loader
// keeps those rather than decoding and compressing them again).
constexpr int32_t kBVDataCompressed = -1;
constexpr int32_t kBVDataDecoded = 0;   // decoded bytes, compressed when written
constexpr int32_t kBVDataJpeg = 1;      // DCT bytes as stored in the source
constexpr int32_t kBVDataJpeg2000 = 2;  // JPX bytes as stored in the source
constexpr int32_t kBVDataStored = 3;    // bytes as stored, under filters the engine keeps

class BVPDFObj : public std::enable_shared_from_this<BVPDFObj> {
 public:
  virtual ~BVPDFObj() = default;

  std::string key;     // the dictionary key the loader last stored this object under
  int64_t objNum = 0;  // object number from the last write; 0 before the first

  virtual bool isArray() const { return false; }
  virtual bool isDictionary() const { return false; }
  virtual bool isStream() const { return false; }
  virtual bool isXObj() const { return false; }
  virtual bool isFont() const { return false; }
  virtual bool isColorSpace() const { return key == "ColorSpace" && isContainer(); }
  virtual bool isContainer() const { return isArray() || isDictionary(); }

  virtual std::string pdfString() const { return std::string(); }
  // The serialized bytes. Streams compress their decoded data on the way
  // (once: the stream keeps the compressed bytes).
  std::string pdfData();
  virtual void appendPdfData(std::string& out);

  // The graph walk from this object: every container reachable through
  // array elements and dictionary entries (not `parent`), depth first, each
  // before its children and each once; this object itself only when a cycle
  // leads back to it. False when this is no container or the walk stopped.
  bool enumChildren(BVPDFEnumProc proc, void* userData);

  // The children a walk examines, in order.
  virtual size_t childCount() const { return 0; }
  virtual const BVPDFObjRef& childAt(size_t index) const;
  // Moves this container's elements or entry values to `out`, leaving it
  // empty (how a document that goes breaks the cycles of its graph).
  virtual void takeChildren(std::vector<BVPDFObjRef>& out) { (void)out; }

 private:
  // The number of the last walk that met this object: a walk's visited set
  // without hashing. Walks run one at a time (a visit function must not
  // start another walk over the same objects).
  uint64_t walkMark_ = 0;
};

class BVPDFBoolean : public BVPDFObj {
 public:
  bool b = false;
  static std::shared_ptr<BVPDFBoolean> boolean(bool value = false);
  std::string pdfString() const override { return b ? "true" : "false"; }
};

class BVPDFNumber : public BVPDFObj {
 public:
  std::optional<BVBoxedNumber> number;  // none: the PDF null object

  static std::shared_ptr<BVPDFNumber> numberNull();
  static std::shared_ptr<BVPDFNumber> numberWith(BVBoxedNumber value);

  // The number in single precision, widened; 0 for null.
  double floatValue() const;
  int64_t integerValue() const;  // reals truncated; 0 for null

  // "null", an integer's decimal text, or a real's decimal text cut after
  // the third decimal (no rounding, no exponent).
  std::string pdfString() const override;
  // Quirk: a real read from a file whose three-decimal form would be off by
  // more than 1% of its value (a Type 3 font matrix of 0.0005, small shading
  // values) is written with the digits it was read with; cut, it would
  // change what the file draws.
  void appendPdfData(std::string& out) override;
};

class BVPDFString : public BVPDFObj {
 public:
  std::string data;  // raw bytes, without delimiters or escapes

  static std::shared_ptr<BVPDFString> string();
  // A copy of the bytes; length -1: up to the first NUL byte.
  static std::shared_ptr<BVPDFString> stringWithBytes(const char* bytes, long length);
  // The text's Mac OS Roman bytes; a text Mac OS Roman cannot hold becomes
  // UTF-16BE with a byte-order mark.
  static std::shared_ptr<BVPDFString> stringWithString(std::string_view text);

  std::string pdfString() const override;
  void appendPdfData(std::string& out) override;
};

class BVPDFName : public BVPDFObj {
 public:
  std::string data;  // with the leading "/", unescaped

  static std::shared_ptr<BVPDFName> name();
  static std::shared_ptr<BVPDFName> nameWithCString(std::string_view bytes);
  static std::shared_ptr<BVPDFName> nameWithString(std::string_view text);

  std::string pdfString() const override;
  void appendPdfData(std::string& out) override;
};

class BVPDFArray : public BVPDFObj {
 public:
  ~BVPDFArray() override;
  std::vector<BVPDFObjRef> children;

  static std::shared_ptr<BVPDFArray> array();

  bool isArray() const override { return true; }
  // Nothing outside the array.
  BVPDFObjRef objectAtIndexedSubscript(size_t index) const;
  // Replaces element `index`; an index at the end appends.
  void setObject(BVPDFObjRef obj, size_t index);
  void addObject(BVPDFObjRef obj);

  std::string pdfString() const override;
  void appendPdfData(std::string& out) override;
  size_t childCount() const override { return children.size(); }
  const BVPDFObjRef& childAt(size_t index) const override { return children[index]; }
  void takeChildren(std::vector<BVPDFObjRef>& out) override;
};

// A dictionary's entries: keys without "/", in insertion order (a loaded
// dictionary holds them in the parser's order).
class BVPDFEntries {
 public:
  using Entry = std::pair<std::string, BVPDFObjRef>;
  BVPDFObjRef get(std::string_view key) const;
  // Stores or replaces (in place); no object removes the entry.
  void set(std::string_view key, BVPDFObjRef value);
  void erase(std::string_view key);
  void reserve(size_t n) { entries_.reserve(n); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const Entry& at(size_t i) const { return entries_[i]; }
  // Moves every value out (to `out`) and empties the entries.
  void takeValues(std::vector<BVPDFObjRef>& out);

 private:
  long find(std::string_view key) const;
  void rebuildIndex();
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // kept only for large dictionaries
};

class BVPDFDict : public BVPDFObj {
 public:
  ~BVPDFDict() override;
  // No entries, no parent.
  static std::shared_ptr<BVPDFDict> dict();
  // "Type" /Catalog and "Pages" the given pages dictionary.
  static std::shared_ptr<BVPDFDict> catalog(std::shared_ptr<BVPDFDict> pages);
  // "Type" /Pages, "Kids" an empty array, "Count" 0.
  static std::shared_ptr<BVPDFDict> pages();

  const BVPDFEntries& dictionary() const { return entries_; }
  // Room for n entries (a loader that knows the count).
  void reserveEntries(size_t n) { entries_.reserve(n); }
  std::shared_ptr<BVPDFDict> parent() const { return parent_.lock(); }
  void setParent(const std::shared_ptr<BVPDFDict>& parent) { parent_ = parent; }

  BVPDFObjRef objectForKeyedSubscript(std::string_view key) const { return entries_.get(key); }
  void setObject(BVPDFObjRef obj, std::string_view key) { entries_.set(key, std::move(obj)); }
  // The value when it is a dictionary (streams included) or array; nothing otherwise.
  std::shared_ptr<BVPDFDict> dictForKey(std::string_view key) const;
  std::shared_ptr<BVPDFArray> arrayForKey(std::string_view key) const;

  std::string type() const;
  void setType(std::string_view type);
  std::string title() const;
  void setTitle(std::string_view title);
  std::string subtype() const { return nameForKey("Subtype"); }
  void setSubtype(std::optional<std::string_view> v) { setName(v, "Subtype"); }
  std::string filter() const { return nameForKey("Filter"); }
  void setFilter(std::optional<std::string_view> v) { setName(v, "Filter"); }
  BVPDFObjRef kids() const { return entries_.get("Kids"); }
  void setKids(BVPDFObjRef v) { setObject(std::move(v), "Kids"); }
  BVPDFObjRef contents() const { return entries_.get("Contents"); }
  void setContents(BVPDFObjRef v) { setObject(std::move(v), "Contents"); }
  BVPDFObjRef resources() const { return entries_.get("Resources"); }
  void setResources(BVPDFObjRef v) { setObject(std::move(v), "Resources"); }
  int64_t length() const { return integerForKey("Length"); }
  void setLength(int64_t v) { setInteger(v, "Length"); }
  int64_t count() const { return integerForKey("Count"); }
  void setCount(int64_t v) { setInteger(v, "Count"); }
  int64_t width() const { return integerForKey("Width"); }
  void setWidth(int64_t v) { setInteger(v, "Width"); }
  int64_t height() const { return integerForKey("Height"); }
  void setHeight(int64_t v) { setInteger(v, "Height"); }

  // The value's text form; empty when there is no entry.
  std::string nameForKey(std::string_view key) const;
  // A name made by nameWithString; no text removes the entry.
  void setName(std::optional<std::string_view> name, std::string_view key);
  int64_t integerForKey(std::string_view key) const;
  void setInteger(int64_t value, std::string_view key);

  // Boxes (points). mediaBox: zero when empty; cropBox falls back to
  // mediaBox, bleedBox to cropBox, trimBox to bleedBox; bbox is the own
  // "BBox" only.
  BVRect mediaBox() const;
  BVRect cropBox() const;
  BVRect bleedBox() const;
  BVRect trimBox() const;
  BVRect bbox() const;
  void setTrimBox(const BVRect& r) { setBox(r, "TrimBox"); }
  void setBbox(const BVRect& r) { setBox(r, "BBox"); }
  // The own entry for the key, else that of the nearest ancestor having it;
  // an array of exactly four numbers gives a rectangle, anything else zero.
  BVRect getBoxRect(std::string_view key) const;
  // The nearest value of an inheritable entry: own, else the nearest
  // ancestor's. Nothing when none has it.
  BVPDFObjRef inheritedObjectForKey(std::string_view key) const;

  // A page's content bytes, decoded: the "Contents" stream's data, or the
  // data of each stream of a "Contents" array in order. Nothing otherwise.
  // Quirk: between two parts of an array a line feed is put when the first
  // does not end in white space, so tokens at the seam are not glued.
  std::string contentsData() const;

  bool isPages() const { return type() == "/Pages"; }
  bool isImage() const { return subtype() == "/Image"; }

  bool isDictionary() const override { return true; }
  bool isXObj() const override;
  bool isFont() const override { return type() == "/Font"; }
  std::string pdfString() const override;
  void appendPdfData(std::string& out) override;
  size_t childCount() const override { return entries_.size(); }
  const BVPDFObjRef& childAt(size_t index) const override { return entries_.at(index).second; }
  void takeChildren(std::vector<BVPDFObjRef>& out) override { entries_.takeValues(out); }

 protected:
  void appendDictionaryData(std::string& out);
  BVPDFEntries entries_;

 private:
  void setBox(const BVRect& r, std::string_view key);
  std::weak_ptr<BVPDFDict> parent_;
};

class BVPDFStream : public BVPDFDict {
 public:
  std::string data;
  pdfparser::PdfObjectRef streamRef = nullptr;  // the parser's stream, while loading
  int32_t dataFormat = kBVDataDecoded;

  static std::shared_ptr<BVPDFStream> stream();

  bool isStream() const override { return true; }
  bool isContainer() const override { return true; }

  // Makes the data ready for writing: decoded data is compressed with Flate
  // ("Filter" /FlateDecode, "DecodeParms" removed, dataFormat -1); when
  // compression fails the data stays as it is and "Filter" and
  // "DecodeParms" go. Other formats are left alone. Touches only this
  // stream, so streams may be made ready in parallel.
  void prepareData();
  // The data decoded: compressed data the engine made is inflated again.
  std::string decodedData() const;

  void appendPdfData(std::string& out) override;
};

// The bytes of a text in Mac OS Roman, or none when it cannot be represented.
std::optional<std::string> macRomanBytes(std::string_view text);
