#pragma once
// The platform PDF parser: opens an existing PDF file and hands out its
// objects and the contents of its streams. It resolves indirect references
// itself, so a caller never sees one; it knows nothing of the engine above it.
//
// Handles. Every object the parser hands out is a `PdfObjectRef`, a handle
// owned by its `PdfDocument` and valid until that document is destroyed
// (closing the file). An indirect object of the file always gets the same
// handle, however it is reached; a direct object gets a new handle each time
// it is handed out. Callers may key caches by handle.
//
// Threads. A document and its handles are used from one thread at a time.
// Stream contents come in two steps so that the expensive part can run on
// other threads: `rawStreamData` reads the stored bytes under the parser (one
// thread), and `decodeStreamData` decodes them without touching the parser
// (any thread, any number at once). `streamData` does both in one call.
//
// Failures never throw: a handle that is not of the asked type, or a damaged
// object, answers false, 0, nullptr or an empty value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pdfparser {

// Object types, numbered as the loader expects them; 0 is an object the
// parser cannot classify.
enum class PdfObjectType : int {
  Unknown = 0,
  Null = 1,
  Boolean = 2,
  Integer = 3,
  Real = 4,
  Name = 5,
  String = 6,
  Array = 7,
  Dictionary = 8,
  Stream = 9,
};

// What the bytes of a stream's contents are.
enum class PdfDataFormat : int {
  Decoded = 0,   // every filter decoded
  Jpeg = 1,      // DCT-encoded image bytes, as stored in the file
  Jpeg2000 = 2,  // JPX-encoded image bytes, as stored in the file
  // Quirk: filters that have no decoder here (CCITT fax, JBIG2, crypt
  // filters, unknown names) leave the bytes as stored; the stream dictionary
  // still describes them, so written unchanged they stay readable.
  Stored = 3,
};

// Why a file could not be opened.
enum class PdfOpenError : int {
  None = 0,
  NotFound,  // no such file, or not readable
  Damaged,   // not a PDF, or damaged beyond repair
  Password,  // encrypted, and the empty user password does not open it
  // Set by the loader above the parser, which refuses a file whose streams
  // decode to more than it allows, or than memory holds.
  TooLarge,
  NoMemory,
};

struct PdfParserObject;
using PdfObjectRef = PdfParserObject*;

// The stored bytes of one stream with what is needed to decode them; plain
// values, independent of the parser.
struct PdfRawStream {
  bool ok = false;                   // false: the bytes could not be read
  std::string bytes;                 // stored bytes (decrypted when the file is)
  std::vector<std::string> filters;  // filter names without "/", in order
  struct Params {
    int64_t predictor = 1;
    int64_t colors = 1;
    int64_t bitsPerComponent = 8;
    int64_t columns = 1;
    int64_t earlyChange = 1;
  };
  std::vector<Params> params;   // one per filter
  bool hasDecodeParms = false;  // the dictionary has a DecodeParms entry
  int64_t objectNumber = 0;     // of an indirect stream (for messages); 0 for a direct one
};

struct PdfStreamData {
  bool ok = false;  // false: nothing could be delivered
  std::string bytes;
  PdfDataFormat format = PdfDataFormat::Decoded;
  // The contents decode to more than kMaxDecodedStreamBytes (StreamDecoder.h):
  // ok is false and bytes is empty.
  bool tooLarge = false;
};

class PdfDocument {
 public:
  // Opens the file; decrypts it when the empty user password opens it.
  // Nothing when it cannot be opened; `error` and `detail` (a description
  // naming the file and, where known, the object and byte offset) say why.
  static std::unique_ptr<PdfDocument> open(const std::string& path, PdfOpenError* error = nullptr,
                                           std::string* detail = nullptr);
  ~PdfDocument();  // closes the file: every handle becomes invalid
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  PdfObjectRef catalog();  // the document catalog; nullptr when the file has none
  PdfObjectRef info();     // the information dictionary; nullptr when absent

  // Warnings about damaged but usable input met so far, oldest first.
  std::vector<std::string> warnings() const;

  struct Impl;

 private:
  explicit PdfDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

PdfObjectType pdfObjectGetType(PdfObjectRef object);
// True for an indirect object of the file (its handle comes again wherever
// it is referred to); false for a direct object, whose handle is never
// handed out twice.
bool pdfObjectIsIndirect(PdfObjectRef object);

// Values; each answers false when the object is not of that type.
bool pdfObjectGetBoolean(PdfObjectRef object, bool* value);
bool pdfObjectGetInteger(PdfObjectRef object, int64_t* value);
bool pdfObjectGetReal(PdfObjectRef object, double* value);  // integers too, widened
// A name's bytes without "/", with "#" escapes resolved.
bool pdfObjectGetName(PdfObjectRef object, std::string* value);
// A literal or hexadecimal string's decoded (and decrypted) bytes.
bool pdfObjectGetString(PdfObjectRef object, std::string* value);

// Dictionaries (a stream answers its own dictionary). The callback runs once
// per entry with the key's bytes (without "/") and the value.
bool pdfDictionaryApply(PdfObjectRef dictionary,
                        const std::function<void(const char* key, PdfObjectRef value)>& apply);
// The value of one key (without "/"); nullptr when absent.
PdfObjectRef pdfDictionaryGetObject(PdfObjectRef dictionary, const char* key);

// Arrays.
size_t pdfArrayGetCount(PdfObjectRef array);
PdfObjectRef pdfArrayGetObject(PdfObjectRef array, size_t index);  // nullptr out of range

// Streams. Reading the stored bytes uses the parser (one thread); decoding
// does not (any thread). Decoded contents are limited to
// kMaxDecodedStreamBytes per stream (StreamDecoder.h).
PdfRawStream rawStreamData(PdfObjectRef stream);
PdfStreamData decodeStreamData(PdfRawStream raw);
PdfStreamData streamData(PdfObjectRef stream);

}  // namespace pdfparser
