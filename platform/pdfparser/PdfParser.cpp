// The parser over qpdf. qpdf objects are wrapped in handles owned by the
// document; indirect objects are found again by object number and
// generation, so each gets exactly one handle. qpdf exceptions stop here.

#include "pdfparser/PdfParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <unordered_map>

#include "base/AtomicFile.h"
#include "pdfparser/StreamDecoder.h"

namespace pdfparser {

// A handle carries its document so that the free functions below, which receive nothing but the
// handle, can wrap child values into the same document and log warnings there.
struct PdfParserObject {
  QPDFObjectHandle handle;
  PdfDocument::Impl* doc = nullptr;
};

struct PdfDocument::Impl {
  // The whole file, read once: qpdf parses it from memory, which spares a
  // seek and a read call for every object and stream.
  std::string fileBytes;
  // Reads out of fileBytes without copying it, so fileBytes must stay unchanged once
  // processMemoryFile has run. Being declared after fileBytes, it is also destroyed before it.
  QPDF qpdf;
  std::deque<PdfParserObject> objects;  // stable addresses for the handles
  struct ObjGenHash {
    // The generation takes the low 20 bits and the object number the bits above them: object 5
    // generation 0 hashes from 5242880, generation 1 from 5242881.
    size_t operator()(const QPDFObjGen& og) const {
      // Unsigned: a damaged file's numbers may be negative.
      const auto obj = static_cast<unsigned long long>(static_cast<unsigned>(og.getObj()));
      const auto gen = static_cast<unsigned long long>(static_cast<unsigned>(og.getGen()));
      return std::hash<unsigned long long>()((obj << 20) ^ gen);
    }
  };
  // Points into `objects`, which owns the entries; nothing is removed from either while the
  // document lives.
  std::unordered_map<QPDFObjGen, PdfParserObject*, ObjGenHash> indirect;
  std::vector<std::string> warnings;

  // Turns a qpdf handle into one the document owns. A direct value appends a new entry on each
  // call, even for the same array element, so repeated lookups in a loop grow `objects` until the
  // document closes. An uninitialized handle gives nullptr, and callers have to allow for that.
  PdfObjectRef wrap(QPDFObjectHandle h) {
    if (!h.isInitialized()) return nullptr;
    if (h.isIndirect()) {
      // A reference such as "-3 0 R" names no object a file can hold: the
      // value is left out, as a reference to a missing object would be.
      const QPDFObjGen og = h.getObjGen();
      if (og.getObj() < 1 || og.getGen() < 0) return nullptr;
      // One lookup does both jobs: a known object returns its entry, and a new one leaves a null
      // slot that is filled once the deque holds the object.
      auto [it, inserted] = indirect.try_emplace(og, nullptr);
      if (!inserted) return it->second;
      objects.push_back({h, this});
      it->second = &objects.back();
      return it->second;
    }
    objects.push_back({h, this});
    return &objects.back();
  }

  // getWarnings also empties qpdf's own list, so each call appends just what came since the
  // previous one and nothing is listed twice.
  void collectWarnings() {
    try {
      for (auto& w : qpdf.getWarnings()) warnings.push_back(w.what());
    } catch (...) {
    }
  }
};

namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs a qpdf call; any exception becomes the fallback value and a warning.
template <class F, class R>
R guarded(PdfObjectRef object, F&& f, R fallback) {
  // A null object returns before `f` runs, so the lambdas may use the handle's `doc` without a
  // null check on the handle. R is deduced from the fallback alone, which is why callers cast
  // nullptr to PdfObjectRef.
  if (!object) return fallback;
  try {
    return f(object->handle);
  } catch (std::exception& e) {
    if (object->doc) object->doc->warnings.push_back(e.what());
  } catch (...) {
  }
  return fallback;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  const int fd = base::openInFolder(path, O_RDONLY | O_CLOEXEC);
  FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    // fdopen takes over the descriptor only when it succeeds. After a failure it has to be closed
    // here, whereas fclose below closes stream and descriptor together.
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool ok = true;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    std::rewind(f);
    // An empty file leaves `bytes` empty and still counts as read; it is qpdf that then rejects
    // it.
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
  } else {
    ok = false;
  }
  std::fclose(f);
  return ok;
}

std::string stripSlash(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name.substr(1) : name;
}

int64_t intParam(QPDFObjectHandle dict, const char* key, int64_t fallback) {
  if (!dict.isDictionary()) return fallback;
  QPDFObjectHandle v = dict.getKey(key);
  return v.isInteger() ? v.getIntValue() : fallback;
}

// A null, uninitialized or non-dictionary value yields the defaults throughout, so a stream
// without parameters gets predictor 1, which applyPredictor treats as nothing to undo.
PdfRawStream::Params paramsFrom(QPDFObjectHandle dict) {
  PdfRawStream::Params p;
  p.predictor = intParam(dict, "/Predictor", 1);
  p.colors = intParam(dict, "/Colors", 1);
  p.bitsPerComponent = intParam(dict, "/BitsPerComponent", 8);
  p.columns = intParam(dict, "/Columns", 1);
  p.earlyChange = intParam(dict, "/EarlyChange", 1);
  return p;
}

}  // namespace

namespace {

// The number of the first object stream whose contents decode to more than
// kMaxDecodedStreamBytes; 0 when there is none.
int64_t objectStreamBeyondLimit(PdfDocument::Impl& impl) {
  // Many objects share one object stream, so the set has each stream measured once. It is ordered,
  // so the lowest offending number is the one returned.
  std::set<int> streams;
  try {
    for (const auto& [og, entry] : impl.qpdf.getXRefTable())
      if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
  } catch (std::exception&) {
    return 0;  // no table to go by: qpdf reads what it can
  }
  for (int number : streams) {
    // Object streams have generation 0 by the PDF format. When wrap answers nullptr, rawStreamData
    // returns ok = false and the stream is skipped below.
    PdfObjectRef stream = impl.wrap(impl.qpdf.getObjectByID(number, 0));
    PdfRawStream raw = rawStreamData(stream);
    if (!raw.ok) continue;
    bool tooLarge = false;
    if (raw.filters.size() == 1 && (raw.filters[0] == "FlateDecode" || raw.filters[0] == "Fl")) {
      // The return value is ignored: whether the data is cut short does not matter here, only its
      // size. No predictor is applied, and none is needed, since undoing one does not lengthen the
      // data.
      flateIsWhole(raw.bytes, kMaxDecodedStreamBytes, &tooLarge);
    } else {
      std::string decoded;
      decodeFilters(raw.filters, raw.params, raw.bytes, &decoded, &tooLarge);
    }
    if (tooLarge) return number;
  }
  return 0;
}

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path, PdfOpenError* error,
                                               std::string* detail) {
  // Returns a plain nullptr, which converts to the empty unique_ptr that open() returns. Both out
  // parameters are optional.
  auto fail = [&](PdfOpenError e, const std::string& text) {
    if (error) *error = e;
    if (detail) *detail = text;
    return nullptr;
  };
  if (!isFile(path)) return fail(PdfOpenError::NotFound, path + ": no such file");
  auto impl = std::make_unique<Impl>();
  try {
    // Both settings must come before processMemoryFile, which already parses. Suppressing keeps
    // warnings from being printed, but qpdf still gathers them for collectWarnings; recovery lets
    // it rebuild a damaged cross-reference table.
    impl->qpdf.setSuppressWarnings(true);
    impl->qpdf.setAttemptRecovery(true);
    if (!readWholeFile(path, impl->fileBytes))
      return fail(PdfOpenError::NotFound, path + ": the file cannot be read");
    impl->qpdf.processMemoryFile(path.c_str(), impl->fileBytes.data(), impl->fileBytes.size(), "");
    // A file whose trailer names no catalog dictionary is no usable PDF.
    if (!impl->qpdf.getRoot().isDictionary())
      return fail(PdfOpenError::Damaged, path + ": the file has no document catalog");
  } catch (QPDFExc& e) {
    return fail(
        e.getErrorCode() == qpdf_e_password ? PdfOpenError::Password : PdfOpenError::Damaged,
        e.what());
  } catch (std::exception& e) {
    return fail(PdfOpenError::Damaged, path + ": " + e.what());
  }
  // qpdf decodes an object stream whole whenever it reads an object kept in
  // it, beyond any limit of ours: each one is measured first, without
  // keeping what it decodes to.
  if (int64_t objstm = objectStreamBeyondLimit(*impl); objstm > 0)
    return fail(PdfOpenError::TooLarge,
                path + ": object " + std::to_string(objstm) + " decodes to more than " +
                    std::to_string(kMaxDecodedStreamBytes >> 20) + " MiB (the limit per stream)");
  // Runs after the size check because that check reads objects too and may raise warnings of its
  // own.
  impl->collectWarnings();
  if (error) *error = PdfOpenError::None;
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

PdfObjectRef PdfDocument::catalog() {
  try {
    QPDFObjectHandle root = impl_->qpdf.getRoot();
    return root.isDictionary() ? impl_->wrap(root) : nullptr;
  } catch (std::exception& e) {
    impl_->warnings.push_back(e.what());
  }
  return nullptr;
}

PdfObjectRef PdfDocument::info() {
  try {
    // getKey answers a null object for a missing key, so a file without /Info gives nullptr and no
    // warning.
    QPDFObjectHandle info = impl_->qpdf.getTrailer().getKey("/Info");
    return info.isDictionary() ? impl_->wrap(info) : nullptr;
  } catch (std::exception& e) {
    impl_->warnings.push_back(e.what());
  }
  return nullptr;
}

// Const to the caller only: it moves qpdf's new warnings into the shared Impl and then returns a
// copy of the whole list.
std::vector<std::string> PdfDocument::warnings() const {
  impl_->collectWarnings();
  return impl_->warnings;
}

PdfObjectType pdfObjectGetType(PdfObjectRef object) {
  return guarded(
      object,
      [](QPDFObjectHandle& h) {
        // The type code is that of the resolved object, so a reference reports the type of its
        // target.
        switch (h.getTypeCode()) {
          case ot_null:
            return PdfObjectType::Null;
          case ot_boolean:
            return PdfObjectType::Boolean;
          case ot_integer:
            return PdfObjectType::Integer;
          case ot_real:
            return PdfObjectType::Real;
          case ot_name:
            return PdfObjectType::Name;
          case ot_string:
            return PdfObjectType::String;
          case ot_array:
            return PdfObjectType::Array;
          case ot_dictionary:
            return PdfObjectType::Dictionary;
          case ot_stream:
            return PdfObjectType::Stream;
          default:
            return PdfObjectType::Unknown;
        }
      },
      PdfObjectType::Unknown);
}

bool pdfObjectIsIndirect(PdfObjectRef object) { return object && object->handle.isIndirect(); }

// For this and the four getters after it, `value` may be null to test the type alone, and it is
// left untouched when the answer is false.
bool pdfObjectGetBoolean(PdfObjectRef object, bool* value) {
  return guarded(
      object,
      [&](QPDFObjectHandle& h) {
        if (!h.isBool()) return false;
        if (value) *value = h.getBoolValue();
        return true;
      },
      false);
}

bool pdfObjectGetInteger(PdfObjectRef object, int64_t* value) {
  return guarded(
      object,
      [&](QPDFObjectHandle& h) {
        // A real is refused even when its value is whole, such as 3.0; pdfObjectGetReal takes both
        // kinds.
        if (!h.isInteger()) return false;
        if (value) *value = h.getIntValue();
        return true;
      },
      false);
}

bool pdfObjectGetReal(PdfObjectRef object, double* value) {
  return guarded(
      object,
      [&](QPDFObjectHandle& h) {
        if (!h.isNumber()) return false;
        if (value) *value = h.getNumericValue();
        return true;
      },
      false);
}

bool pdfObjectGetName(PdfObjectRef object, std::string* value) {
  return guarded(
      object,
      [&](QPDFObjectHandle& h) {
        if (!h.isName()) return false;
        if (value) *value = stripSlash(h.getName());
        return true;
      },
      false);
}

bool pdfObjectGetString(PdfObjectRef object, std::string* value) {
  return guarded(
      object,
      [&](QPDFObjectHandle& h) {
        if (!h.isString()) return false;
        // These are the raw bytes with no text conversion: a UTF-16 string keeps its byte order
        // mark, and zero bytes may occur.
        if (value) *value = h.getStringValue();
        return true;
      },
      false);
}

// An exception thrown by the callback does not reach the caller: guarded ends the loop and the
// answer is false, although earlier entries have already been delivered.
bool pdfDictionaryApply(PdfObjectRef dictionary,
                        const std::function<void(const char* key, PdfObjectRef value)>& apply) {
  return guarded(
      dictionary,
      [&](QPDFObjectHandle& h) {
        QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
        if (!dict.isDictionary()) return false;
        for (auto& [key, value] : dict.getDictAsMap()) {
          PdfObjectRef ref = dictionary->doc->wrap(value);
          // The key pointer belongs to a temporary string, so a callback that wants to keep the
          // key must copy it. Values that wrap refuses are skipped.
          if (ref) apply(stripSlash(key).c_str(), ref);
        }
        return true;
      },
      false);
}

PdfObjectRef pdfDictionaryGetObject(PdfObjectRef dictionary, const char* key) {
  return guarded(
      dictionary,
      [&](QPDFObjectHandle& h) -> PdfObjectRef {
        QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
        // `key` must not be null, as it is appended to a std::string here.
        std::string k = std::string("/") + key;
        if (!dict.isDictionary() || !dict.hasKey(k)) return nullptr;
        return dictionary->doc->wrap(dict.getKey(k));
      },
      static_cast<PdfObjectRef>(nullptr));
}

size_t pdfArrayGetCount(PdfObjectRef array) {
  return guarded(
      array,
      [](QPDFObjectHandle& h) -> size_t {
        // An empty array and an object that is no array both answer 0; pdfObjectGetType tells them
        // apart.
        return h.isArray() ? static_cast<size_t>(h.getArrayNItems()) : 0;
      },
      size_t{0});
}

PdfObjectRef pdfArrayGetObject(PdfObjectRef array, size_t index) {
  return guarded(
      array,
      [&](QPDFObjectHandle& h) -> PdfObjectRef {
        // The index is compared as size_t before it is narrowed to int; otherwise 4294967296 could
        // wrap to 0 and return the first element.
        if (!h.isArray() || index >= static_cast<size_t>(h.getArrayNItems())) return nullptr;
        return array->doc->wrap(h.getArrayItem(static_cast<int>(index)));
      },
      static_cast<PdfObjectRef>(nullptr));
}

// Collects filters and parameters so that both lists match by index. For the filters
// [ASCII85Decode FlateDecode] with the parameters [null {Predictor 12}], params[0] holds the
// defaults and params[1].predictor is 12. If qpdf throws part way, guarded drops the partly filled
// result and returns one with ok = false.
PdfRawStream rawStreamData(PdfObjectRef stream) {
  return guarded(
      stream,
      [&](QPDFObjectHandle& h) {
        PdfRawStream raw;
        if (!h.isStream()) return raw;
        QPDFObjectHandle dict = h.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        QPDFObjectHandle parms = dict.getKey("/DecodeParms");
        raw.hasDecodeParms = !parms.isNull();
        raw.objectNumber = h.getObjectID();
        if (filter.isName()) {
          raw.filters.push_back(stripSlash(filter.getName()));
          raw.params.push_back(paramsFrom(parms.isArray() ? parms.getArrayItem(0) : parms));
        } else if (filter.isArray()) {
          int n = filter.getArrayNItems();
          for (int i = 0; i < n; ++i) {
            QPDFObjectHandle f = filter.getArrayItem(i);
            // An element that is no name still takes a slot, otherwise the later filters would be
            // paired with the wrong parameters.
            raw.filters.push_back(f.isName() ? stripSlash(f.getName()) : std::string());
            raw.params.push_back(
                paramsFrom(parms.isArray() ? parms.getArrayItem(i) : QPDFObjectHandle()));
          }
        }
        // The sink appends straight into raw.bytes, so `raw` has to outlive it.
        Pl_String sink("raw stream data", nullptr, raw.bytes);
        // Stored bytes: no filter decoded, but decrypted when the file is.
        bool filtered = false;
        raw.ok = h.pipeStreamData(&sink, &filtered, 0, qpdf_dl_none, true, false);
        return raw;
      },
      PdfRawStream{});
}

// Takes its argument by value because decodeFilters may move the bytes out of it. Passing the
// struct with std::move saves a copy of the stored bytes.
PdfStreamData decodeStreamData(PdfRawStream raw) {
  PdfStreamData out;
  if (!raw.ok) return out;
  out.format = decodeFilters(raw.filters, raw.params, raw.bytes, &out.bytes, &out.tooLarge);
  // Data left encoded is still a success: a caller must look at `format` before treating the bytes
  // as decoded contents.
  out.ok = !out.tooLarge;
  return out;
}

PdfStreamData streamData(PdfObjectRef stream) { return decodeStreamData(rawStreamData(stream)); }

}  // namespace pdfparser
