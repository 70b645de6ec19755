// The object model's text forms and serialized bytes.

#include "pdf/BVPDFObj.h"

#include <iconv.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "pdf/PDFWriter.h"
#include "pdfparser/StreamDecoder.h"
#include "support/Strings.h"

namespace {

// The shared null that childAt hands out. childAt returns a reference, so the null pointer behind
// it has to outlive the call.
const BVPDFObjRef kNoObject;

// The PDF white space set, which includes form feed and the zero byte.
bool isPdfWhiteSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A real's decimal text without exponent: the shortest digits that read back
// as the same value.
template <class T>
std::string realText(T value) {
  // PDF has no notation for infinity or NaN, so both become "0". The buffer holds any finite
  // double in fixed notation: the largest has 309 digits before the point, and the smallest need
  // well under 400 characters.
  if (!std::isfinite(value)) return "0";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Everything after the third character behind the "." goes, without rounding.
std::string cutDecimals(std::string text) {
  // Cutting is toward zero: "0.12345" has its dot at 1 and five decimals, so it is resized to 5
  // characters, "0.123". "1.9999" becomes "1.999", and "1.5" or text without a dot stays as it is.
  size_t dot = text.find('.');
  if (dot != std::string::npos && text.size() - dot - 1 > 3) text.resize(dot + 4);
  return text;
}

// Takes an unsigned char so that the shift gives a valid table index for bytes from 0x80 up. A
// space (0x20) comes out as "#20".
void hexEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('#');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// A dictionary key as written: its Mac OS Roman bytes, unescaped.
// Quirk: bytes that would end the name in PDF syntax (white space,
// delimiters, "#", control bytes) are written as "#xx" escapes, and a key
// that Mac OS Roman cannot hold is written as escaped UTF-8, so an odd key
// never breaks the file.
void appendKey(std::string& out, const std::string& key) {
  // Declared outside the conversion branch because `bytes` may point into it until the last loop
  // has finished.
  std::optional<std::string> roman;
  const std::string* bytes = &key;
  bool ascii = true;
  for (unsigned char c : key)
    if (c >= 0x80) ascii = false;
  bool escapeHigh = false;
  // Pure ASCII keys have the same bytes in UTF-8 and Mac OS Roman, so they skip the conversion.
  if (!ascii) {
    roman = macRomanBytes(key);
    if (roman)
      bytes = &*roman;
    else
      escapeHigh = true;
  }
  out.push_back('/');
  for (unsigned char c : *bytes) {
    // Three outcomes: "A B" is written "/A#20B"; a key with "é" keeps its single Mac OS Roman byte
    // unescaped; a key with "中", which has no Mac OS Roman form, has each UTF-8 byte of that
    // character escaped, "#e4#b8#ad".
    if ((c < 0x80 && (c <= 0x20 || c == 0x7f || c == '#' || isDelimiter(c))) ||
        (c >= 0x80 && escapeHigh))
      hexEscape(out, c);
    else
      out.push_back(static_cast<char>(c));
  }
}

}  // namespace

// Converts UTF-8 to Mac OS Roman, all or nothing: one character that the target set lacks, or
// malformed UTF-8 in non-ASCII text, gives no result, and callers then choose another encoding.
std::optional<std::string> macRomanBytes(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return std::string(text);
  iconv_t cd = iconv_open("MACINTOSH", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Mac OS Roman uses one byte per character and UTF-8 at least one, so the input size is always
  // enough room. The unused rest is cut off after the conversion.
  std::string out(text.size(), '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = out.data();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// Containers hand their elements to a per-thread list when they die, and
// the outermost destruction releases them one by one: a long chain of
// objects (outline items, a damaged file's nesting) is freed in a loop, not
// by one nested destructor call per link.
static void releaseChildren(std::vector<BVPDFObjRef>&& children) {
  // Both variables are per thread, so documents can be freed on different threads without a lock.
  // `draining` tells a nested call, made from a destructor that the loop below triggered, to queue
  // its children and return.
  thread_local std::vector<BVPDFObjRef> pending;
  thread_local bool draining = false;
  for (auto& c : children)
    if (c) pending.push_back(std::move(c));
  children.clear();
  if (draining) return;
  draining = true;
  while (!pending.empty()) {
    // The element is moved out and popped before it is released: releasing it can push onto
    // `pending` and reallocate the vector, which would invalidate a reference to its last element.
    BVPDFObjRef last = std::move(pending.back());
    pending.pop_back();
    last.reset();  // may queue that object's children
  }
  draining = false;
}

// ---- BVPDFObj

std::string BVPDFObj::pdfData() {
  std::string out;
  appendPdfData(out);
  return out;
}

// The default for types whose file form equals their text form. Types that need escaping,
// references or a dictionary override it.
void BVPDFObj::appendPdfData(std::string& out) { out.append(pdfString()); }

const BVPDFObjRef& BVPDFObj::childAt(size_t) const { return kNoObject; }

// Walks depth first and reports a container before what lies below it, each at most once, so
// shared objects and cycles end the descent. The starting object is not marked beforehand: if a
// cycle leads back to it, it is reported once too. Scalars are skipped. The result is false when
// `proc` stops the walk or when this object is no container.
bool BVPDFObj::enumChildren(BVPDFEnumProc proc, void* userData) {
  if (!isContainer()) return false;
  // Every walk gets a number of its own, so marks left by earlier walks never match and need no
  // clearing. A walk started from inside `proc` over the same objects would overwrite the marks of
  // the outer one.
  static std::atomic<uint64_t> walks{0};
  const uint64_t walk = ++walks;
  // An explicit stack instead of recursion: chains of objects in real files
  // (outline items, annotation lists) can be many thousands long.
  struct Frame {
    BVPDFObj* container;
    size_t next;
  };
  std::vector<Frame> stack{{this, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.container->childCount()) {
      stack.pop_back();
      continue;
    }
    // The position advances before anything is pushed, because the push at the end of the loop may
    // reallocate the stack and leave `f` dangling. `proc` must not change the child list being
    // walked, since `child` may refer into it.
    const BVPDFObjRef& child = f.container->childAt(f.next++);
    if (!child || child->walkMark_ == walk || !child->isContainer()) continue;
    child->walkMark_ = walk;
    if (!proc(child, userData)) return false;
    stack.push_back({child.get(), 0});
  }
  return true;
}

// ---- scalars

std::shared_ptr<BVPDFBoolean> BVPDFBoolean::boolean(bool value) {
  auto o = std::make_shared<BVPDFBoolean>();
  o->b = value;
  return o;
}

std::shared_ptr<BVPDFNumber> BVPDFNumber::numberNull() { return std::make_shared<BVPDFNumber>(); }

std::shared_ptr<BVPDFNumber> BVPDFNumber::numberWith(BVBoxedNumber value) {
  auto o = std::make_shared<BVPDFNumber>();
  o->number = value;
  return o;
}

// The value goes through single precision whatever its stored type, so a stored integer 16777217
// reads as 16777216. A null number reads as 0.
double BVPDFNumber::floatValue() const {
  if (!number) return 0;
  return std::visit([](auto v) { return static_cast<double>(static_cast<float>(v)); }, *number);
}

int64_t BVPDFNumber::integerValue() const {
  if (!number) return 0;
  return std::visit(
      [](auto v) -> int64_t {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, int64_t>) {
          return v;
        } else {
          // Converting a real outside the int64_t range is undefined behaviour, so NaN, infinities
          // and magnitudes above 9.2e18 (just below 2^63) read as 0. Others lose their fraction:
          // 2.9 gives 2 and -2.9 gives -2.
          if (!std::isfinite(v) || std::fabs(static_cast<double>(v)) > 9.2e18) return 0;
          return static_cast<int64_t>(v);
        }
      },
      *number);
}

// Integers are written exactly, reals with at most three decimals, and an unset number as the PDF
// null.
std::string BVPDFNumber::pdfString() const {
  if (!number) return "null";
  if (auto* i = std::get_if<int64_t>(&*number)) return std::to_string(*i);
  if (auto* f = std::get_if<float>(&*number)) return cutDecimals(realText(*f));
  return cutDecimals(realText(std::get<double>(*number)));
}

void BVPDFNumber::appendPdfData(std::string& out) {
  if (number) {
    if (auto* f = std::get_if<float>(&*number)) {
      std::string full = realText(*f);
      std::string cut = cutDecimals(full);
      double v = *f, c = std::strtod(cut.c_str(), nullptr);
      // Small single precision values keep all their digits when the cut would change them by more
      // than one percent. 0.0123 cut to "0.012" is off by about 2.4 percent, so "0.0123" is
      // written; 0.5678 cut to "0.567" is off by about 0.14 percent and stays cut. Doubles and
      // integers take the plain text form below.
      if (std::fabs(v - c) > 0.01 * std::fabs(v)) {
        out.append(full);
        return;
      }
      out.append(cut);
      return;
    }
  }
  out.append(pdfString());
}

std::shared_ptr<BVPDFString> BVPDFString::string() { return std::make_shared<BVPDFString>(); }

// A negative length means the bytes end at the first zero byte; otherwise exactly `length` bytes
// are copied, zero bytes included. A null pointer gives an empty string.
std::shared_ptr<BVPDFString> BVPDFString::stringWithBytes(const char* bytes, long length) {
  auto o = std::make_shared<BVPDFString>();
  if (bytes) {
    if (length < 0)
      o->data.assign(bytes);
    else
      o->data.assign(bytes, static_cast<size_t>(length));
  }
  return o;
}

std::shared_ptr<BVPDFString> BVPDFString::stringWithString(std::string_view text) {
  auto o = std::make_shared<BVPDFString>();
  if (auto roman = macRomanBytes(text)) {
    o->data = std::move(*roman);
  } else {
    // Text outside Mac OS Roman is stored as big-endian UTF-16 behind the byte order mark FE FF,
    // by which PDF readers recognise it. "中" (U+4E2D) becomes FE FF 4E 2D.
    std::u16string units = utf16FromUTF8(text);
    o->data = "\xFE\xFF";
    for (char16_t u : units) {
      o->data.push_back(static_cast<char>(u >> 8));
      o->data.push_back(static_cast<char>(u & 0xff));
    }
  }
  return o;
}

// Reads the bytes back as UTF-8 text, trying the marked UTF-16 form first, then UTF-8, then Mac OS
// Roman. The order matters: Mac OS Roman bytes that also happen to form valid UTF-8 are read as
// UTF-8.
std::string BVPDFString::pdfString() const {
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFE &&
      static_cast<unsigned char>(data[1]) == 0xFF) {
    if (auto t = ::stringWithBytes(std::string_view(data).substr(2), TextEncoding::UTF16BE))
      return *t;
  }
  if (isValidUTF8(data)) return data;
  if (auto t = ::stringWithBytes(data, TextEncoding::MacRoman)) return *t;
  return std::string();
}

void BVPDFString::appendPdfData(std::string& out) {
  // Worst case: every byte needs a backslash, plus the two parentheses.
  out.reserve(out.size() + data.size() * 2 + 2);
  out.push_back('(');
  for (char c : data) {
    switch (c) {
      // Line ends are escaped because a PDF reader turns a bare carriage return inside a literal
      // string into a line feed, which would alter binary content such as UTF-16 text. Other
      // bytes, including those above 0x7F, are valid unescaped.
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back(')');
}

std::shared_ptr<BVPDFName> BVPDFName::name() { return std::make_shared<BVPDFName>(); }

// The leading slash is part of the stored data and is added only when absent, so "Font" and
// "/Font" give the same name. Empty input gives "/".
std::shared_ptr<BVPDFName> BVPDFName::nameWithCString(std::string_view bytes) {
  auto o = std::make_shared<BVPDFName>();
  if (bytes.empty() || bytes[0] != '/') o->data.push_back('/');
  o->data.append(bytes);
  return o;
}

std::shared_ptr<BVPDFName> BVPDFName::nameWithString(std::string_view text) {
  return nameWithCString(dataWithString(text));
}

std::string BVPDFName::pdfString() const {
  if (isValidUTF8(data)) return data;
  if (auto t = ::stringWithBytes(data, TextEncoding::WindowsLatin1)) return *t;
  return std::string();
}

// Quirk: besides the bytes outside "0" to "~", the delimiters "[", "]", "{",
// "}", "<" and ">" are escaped too; written bare they would end the name
// and corrupt what follows.
void BVPDFName::appendPdfData(std::string& out) {
  // Punctuation below "0" counts as not plain, so "/A-B" is written "/A#2dB". A "#" in the data
  // becomes "#23", which means names are held unescaped.
  auto plain = [](unsigned char c) {
    return c >= 0x30 && c <= 0x7E && c != '[' && c != ']' && c != '{' && c != '}' && c != '<' &&
           c != '>';
  };
  bool escape = false;
  if (data.size() >= 2)
    for (size_t i = 1; i < data.size(); ++i)
      if (!plain(static_cast<unsigned char>(data[i]))) escape = true;
  if (!escape) {
    out.append(data);
    return;
  }
  out.reserve(out.size() + data.size() * 3 + 3);
  out.push_back(data[0]);
  for (size_t i = 1; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // "+" leads into this slower path but is written bare, so a font name such as "/ABCDEF+Arial"
    // comes out unchanged.
    if (c == '+' || plain(c))
      out.push_back(static_cast<char>(c));
    else
      hexEscape(out, c);
  }
}

// ---- arrays

std::shared_ptr<BVPDFArray> BVPDFArray::array() { return std::make_shared<BVPDFArray>(); }

BVPDFArray::~BVPDFArray() { releaseChildren(std::move(children)); }

BVPDFObjRef BVPDFArray::objectAtIndexedSubscript(size_t index) const {
  return index < children.size() ? children[index] : nullptr;
}

// Replaces an element or appends exactly at the end. An index beyond the end is ignored, so the
// array never gets gaps.
void BVPDFArray::setObject(BVPDFObjRef obj, size_t index) {
  if (index < children.size())
    children[index] = std::move(obj);
  else if (index == children.size())
    children.push_back(std::move(obj));
}

void BVPDFArray::addObject(BVPDFObjRef obj) { children.push_back(std::move(obj)); }

// Moves the elements to the caller, who then owns these references; null entries are dropped and
// the array is left empty.
void BVPDFArray::takeChildren(std::vector<BVPDFObjRef>& out) {
  for (auto& c : children)
    if (c) out.push_back(std::move(c));
  children.clear();
}

std::string BVPDFArray::pdfString() const {
  std::string out = "[";
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i]) continue;
    // Text is given only for arrays of plain values. One container among the elements makes the
    // whole result empty.
    if (children[i]->isContainer()) return std::string();
    if (i) out.push_back(' ');
    out.append(children[i]->pdfString());
  }
  out.push_back(']');
  return out;
}

// Containers are written as references by `objNum` and other values inline, so the objects must
// have been numbered before any array or dictionary is written.
void BVPDFArray::appendPdfData(std::string& out) {
  out.push_back('[');
  for (const auto& child : children) {
    if (!child) continue;
    if (child->isContainer()) {
      appendFormat(out, "%lld 0 R ", static_cast<long long>(child->objNum));
    } else {
      child->appendPdfData(out);
      out.push_back(' ');
    }
  }
  out.append("]\n");
}

// ---- dictionaries

namespace {
constexpr size_t kIndexFrom = 12;  // entries from which a dictionary keeps a hash index
}

// Uses the hash index when there is one and scans the list otherwise; -1 means the key is absent.
// An empty index signals a small dictionary, not an empty one.
long BVPDFEntries::find(std::string_view key) const {
  if (!index_.empty()) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? -1 : static_cast<long>(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return static_cast<long>(i);
  return -1;
}

void BVPDFEntries::rebuildIndex() {
  index_.clear();
  if (entries_.size() < kIndexFrom) return;
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

BVPDFObjRef BVPDFEntries::get(std::string_view key) const {
  long i = find(key);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second;
}

// Keys stay unique, and a replaced value keeps its place, so the order of writing is that of first
// insertion. A null value removes the key.
void BVPDFEntries::set(std::string_view key, BVPDFObjRef value) {
  if (!value) {
    erase(key);
    return;
  }
  long i = find(key);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  // The index appears with the 12th entry, built over all of them at once. From then on each new
  // entry is added singly, since appending moves no other position.
  if (!index_.empty())
    index_.emplace(entries_.back().first, entries_.size() - 1);
  else if (entries_.size() == kIndexFrom)
    rebuildIndex();
}

void BVPDFEntries::erase(std::string_view key) {
  long i = find(key);
  if (i < 0) return;
  entries_.erase(entries_.begin() + i);
  // Removal shifts every later entry down by one, so the stored positions are stale. The rebuild
  // leaves the index empty when fewer than 12 entries remain, which returns `find` to scanning.
  if (!index_.empty()) rebuildIndex();
}

void BVPDFEntries::takeValues(std::vector<BVPDFObjRef>& out) {
  for (auto& e : entries_) out.push_back(std::move(e.second));
  entries_.clear();
  index_.clear();
}

// The values leave `entries_` first, so the member's own destructor has nothing left to free
// recursively and releaseChildren controls the order.
BVPDFDict::~BVPDFDict() {
  std::vector<BVPDFObjRef> values;
  entries_.takeValues(values);
  releaseChildren(std::move(values));
}

std::shared_ptr<BVPDFDict> BVPDFDict::dict() { return std::make_shared<BVPDFDict>(); }

std::shared_ptr<BVPDFDict> BVPDFDict::catalog(std::shared_ptr<BVPDFDict> pages) {
  auto d = dict();
  d->setType("Catalog");
  d->setObject(std::move(pages), "Pages");
  return d;
}

// Starts as a valid empty page tree node, with an empty "Kids" and a "Count" of 0.
std::shared_ptr<BVPDFDict> BVPDFDict::pages() {
  auto d = dict();
  d->setType("Pages");
  d->setKids(BVPDFArray::array());
  d->setCount(0);
  return d;
}

std::shared_ptr<BVPDFDict> BVPDFDict::dictForKey(std::string_view key) const {
  auto v = entries_.get(key);
  return v && v->isDictionary() ? std::static_pointer_cast<BVPDFDict>(v) : nullptr;
}

std::shared_ptr<BVPDFArray> BVPDFDict::arrayForKey(std::string_view key) const {
  auto v = entries_.get(key);
  return v && v->isArray() ? std::static_pointer_cast<BVPDFArray>(v) : nullptr;
}

// The answer carries the slash ("/Page"), while setType is called without it ("Pages").
// Comparisons have to include the slash.
std::string BVPDFDict::type() const { return nameForKey("Type"); }
void BVPDFDict::setType(std::string_view type) {
  setObject(BVPDFName::nameWithString(type), "Type");
}

std::string BVPDFDict::title() const {
  auto v = entries_.get("Title");
  return v ? v->pdfString() : std::string();
}

void BVPDFDict::setTitle(std::string_view title) {
  setObject(BVPDFString::stringWithString(title), "Title");
}

std::string BVPDFDict::nameForKey(std::string_view key) const {
  auto v = entries_.get(key);
  return v ? v->pdfString() : std::string();
}

// No name removes the entry; an empty name is stored as "/".
void BVPDFDict::setName(std::optional<std::string_view> name, std::string_view key) {
  if (!name)
    entries_.erase(key);
  else
    setObject(BVPDFName::nameWithString(*name), key);
}

// A missing entry and one that is not a number both read as 0, so callers cannot tell them from a
// real 0.
int64_t BVPDFDict::integerForKey(std::string_view key) const {
  auto v = entries_.get(key);
  auto* n = dynamic_cast<const BVPDFNumber*>(v.get());
  return n ? n->integerValue() : 0;
}

void BVPDFDict::setInteger(int64_t value, std::string_view key) {
  setObject(BVPDFNumber::numberWith(value), key);
}

BVPDFObjRef BVPDFDict::inheritedObjectForKey(std::string_view key) const {
  if (auto v = entries_.get(key)) return v;
  // A damaged file can have a parent chain that loops. Remembering the visited dictionaries,
  // starting with this one, ends the search there.
  std::unordered_set<const BVPDFDict*> seen{this};
  for (auto p = parent(); p && seen.insert(p.get()).second; p = p->parent())
    if (auto v = p->entries_.get(key)) return v;
  return nullptr;
}

BVRect BVPDFDict::getBoxRect(std::string_view key) const {
  BVRect r;
  auto v = inheritedObjectForKey(key);
  auto* a = dynamic_cast<const BVPDFArray*>(v.get());
  if (!a || a->children.size() != 4) return r;
  double c[4];
  for (int i = 0; i < 4; ++i) {
    auto* n = dynamic_cast<const BVPDFNumber*>(a->children[i].get());
    c[i] = n ? n->floatValue() : 0;
  }
  // The array holds two corners, the result an origin and a size: [10 20 110 220] becomes x 10, y
  // 20, width 100, height 200. An element that is no number counts as 0.
  r.x = c[0];
  r.y = c[1];
  r.width = c[2] - c[0];
  r.height = c[3] - c[1];
  return r;
}

BVRect BVPDFDict::mediaBox() const {
  BVRect r = getBoxRect("MediaBox");
  return r.isEmpty() ? BVRect() : r;
}

BVRect BVPDFDict::cropBox() const {
  BVRect r = getBoxRect("CropBox");
  return r.isEmpty() ? mediaBox() : r;
}

BVRect BVPDFDict::bleedBox() const {
  BVRect r = getBoxRect("BleedBox");
  return r.isEmpty() ? cropBox() : r;
}

// Missing or empty boxes fall back in a chain: trim to bleed, bleed to crop, crop to media. Each
// step also looks at the parents, so a page with nothing but an inherited "MediaBox" gives that
// rectangle for all four.
BVRect BVPDFDict::trimBox() const {
  BVRect r = getBoxRect("TrimBox");
  return r.isEmpty() ? bleedBox() : r;
}

// Unlike the page boxes, this reads only the dictionary's own entry, with no inheritance and no
// fallback.
BVRect BVPDFDict::bbox() const {
  BVRect r;
  auto* a = dynamic_cast<const BVPDFArray*>(entries_.get("BBox").get());
  if (!a || a->children.size() != 4) return r;
  double c[4];
  for (int i = 0; i < 4; ++i) {
    auto* n = dynamic_cast<const BVPDFNumber*>(a->children[i].get());
    c[i] = n ? n->floatValue() : 0;
  }
  r = {c[0], c[1], c[2] - c[0], c[3] - c[1]};
  return r.isEmpty() ? BVRect() : r;
}

// The reverse of getBoxRect: origin and size are stored as two corners.
void BVPDFDict::setBox(const BVRect& r, std::string_view key) {
  auto a = BVPDFArray::array();
  for (double v : {r.x, r.y, r.x + r.width, r.y + r.height})
    a->addObject(BVPDFNumber::numberWith(v));
  setObject(a, key);
}

std::string BVPDFDict::contentsData() const {
  auto c = contents();
  if (!c) return std::string();
  if (c->isStream()) return static_cast<const BVPDFStream*>(c.get())->decodedData();
  std::string out;
  if (auto* a = dynamic_cast<const BVPDFArray*>(c.get())) {
    for (const auto& part : a->children) {
      if (!part || !part->isStream()) continue;
      // Without a separator, the last token of one part and the first of the next could fuse, "Q"
      // and "q" into "Qq". Parts that already end in white space get no extra line.
      if (!out.empty() && !isPdfWhiteSpace(out.back())) out.push_back('\n');
      out.append(static_cast<const BVPDFStream*>(part.get())->decodedData());
    }
  }
  return out;
}

bool BVPDFDict::isXObj() const {
  if (type() == "/XObject") return true;
  std::string s = subtype();
  return s == "/Form" || s == "/Image";
}

std::string BVPDFDict::pdfString() const {
  if (isXObj() && isImage())
    return "Image (" + std::to_string(width()) + " x " + std::to_string(height()) + ")";
  if (isFont()) {
    auto v = entries_.get("BaseFont");
    return v ? v->pdfString() : std::string();
  }
  if (isPages()) {
    auto v = entries_.get("Count");
    return v ? v->pdfString() : std::string();
  }
  return subtype();
}

// Shared by dictionaries and streams. The parent is kept apart from the entries and therefore
// written separately at the end.
void BVPDFDict::appendDictionaryData(std::string& out) {
  out.append("<<\n");
  for (const auto& [key, value] : entries_) {
    if (!value) continue;
    appendKey(out, key);
    if (value->isContainer()) {
      appendFormat(out, " %lld 0 R\n", static_cast<long long>(value->objNum));
    } else {
      out.push_back(' ');
      value->appendPdfData(out);
      out.push_back('\n');
    }
  }
  // Quirk: a parent that is not part of the written file (it left the page
  // tree, so it has no number in this write) is not referred to: a
  // reference to object 0 or to a stale number would be wrong.
  if (auto p = parent(); p && p->objNum > 0)
    appendFormat(out, "/Parent %lld 0 R\n", static_cast<long long>(p->objNum));
  out.append(">>\n");
}

void BVPDFDict::appendPdfData(std::string& out) { appendDictionaryData(out); }

// ---- streams

std::shared_ptr<BVPDFStream> BVPDFStream::stream() { return std::make_shared<BVPDFStream>(); }

// Brings decoded data into the form to be written. Once compressed, the stream is no longer marked
// as decoded, so a later call changes nothing and encodeStreams can do the work ahead of writing.
// Data in other formats keeps its bytes and its filter.
void BVPDFStream::prepareData() {
  if (dataFormat != kBVDataDecoded) return;
  // The decoded data no longer needs the source's decode parameters
  // (a predictor left in place would garble the recompressed data).
  entries_.erase("DecodeParms");
  if (auto z = compressedData(data)) {
    setName("FlateDecode", "Filter");
    data = std::move(*z);
    dataFormat = kBVDataCompressed;
  } else {
    // When compression gives no result the bytes are written as they are, so no filter may be
    // named.
    entries_.erase("Filter");
  }
}

std::string BVPDFStream::decodedData() const {
  // Only Flate-compressed data is unpacked here; data in any other format comes back as stored.
  if (dataFormat != kBVDataCompressed) return data;
  std::string out;
  pdfparser::flateDecode(data, &out);
  return out;
}

void BVPDFStream::appendPdfData(std::string& out) {
  // Must come first: it may change the data's size and the "Filter" entry, and both go into the
  // dictionary that is written ahead of the data. "Length" counts the data alone, not the line
  // break before "endstream".
  prepareData();
  setLength(static_cast<int64_t>(data.size()));
  appendDictionaryData(out);
  out.append("stream\n");
  out.append(data);
  out.append("\nendstream\n");
}
