#pragma once
// One PDF document in memory: the object graph with its information
// dictionary, catalog, page tree root, flat page list and object list, and
// the file header. Made empty, or by loading an existing file through the
// platform parser; after loading the parser is closed and every change works
// on the model alone. Writing renumbers the graph and assembles the whole
// file in memory.
//
// Invariant after loading: every page in `pages` is a dictionary whose
// "Type" reads "/Page" and whose `parent` is its Pages node; `pdfObjs` starts
// with `info` and `catalog`; every listed stream holds its data; every
// "Kids" array of the page tree holds only pages and Pages nodes, and each
// Pages node's "Count" is the number of pages below it. Only
// deleteLastPage rebuilds the page list and the root's "Kids" together.
//
// Failures: nothing here throws except the merging of documents (a path
// list shorter than the pages, a source refused for its size, no memory).
// Problems are shown through msgBox and logged.
//
// Uses: support (log, messages, files), pdfparser, the object model.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pdf/BVPDFObj.h"
#include "pdf/WorkQueue.h"
#include "pdfparser/PdfParser.h"

// The most bytes the streams of one loaded file may decode to together
// (each stream is limited on its own to pdfparser::kMaxDecodedStreamBytes,
// 256 MiB). The loaded document holds them all in memory until it is
// written; the print files the engine reads (exported pages, backgrounds,
// run parts) stay far below this.
constexpr std::size_t kMaxDecodedFileBytes = std::size_t{2} << 30;

class BVPDFDoc {
 public:
  // How streams are loaded: decoded (every stream holds its decoded data),
  // or, for a document that is only joined and written again, with streams
  // stored plainly Flate-compressed kept as they are (kBVDataCompressed):
  // writing then copies their bytes instead of compressing them again.
  enum class StreamLoad { kDecode, kKeepFlate };

  // A document made from the file at `path`: loaded when it is a PDF file,
  // empty (0 pages, a page tree of its own) when no such file exists, and
  // without information dictionary, catalog and pages when the parser
  // cannot open it, when a stream decodes to more than
  // pdfparser::kMaxDecodedStreamBytes or all of them to more than
  // kMaxDecodedFileBytes (openError TooLarge), or when memory runs out while
  // it loads (NoMemory): such a file is refused whole, never half read.
  // `customObjs` is false throughout the system.
  static std::unique_ptr<BVPDFDoc> pdfDocWithPath(const std::string& path,
                                                  StreamLoad load = StreamLoad::kDecode);
  BVPDFDoc(const std::string& path, bool customObjs, StreamLoad load = StreamLoad::kDecode);
  BVPDFDoc(const BVPDFDoc&) = delete;
  BVPDFDoc& operator=(const BVPDFDoc&) = delete;
  ~BVPDFDoc();

  const std::string& path() const { return path_; }
  std::string name() const;  // last path component
  const std::shared_ptr<BVPDFDict>& info() const { return info_; }
  const std::shared_ptr<BVPDFDict>& catalog() const { return catalog_; }
  const std::shared_ptr<BVPDFDict>& pagesObj() const { return pagesObj_; }
  const std::vector<std::shared_ptr<BVPDFDict>>& pages() const { return pages_; }
  const std::vector<BVPDFObjRef>& pdfObjs() const { return pdfObjs_; }
  const std::string& pdfHeader() const { return pdfHeader_; }
  // The page tree root's "Count"; 0 without a page tree.
  int64_t numberOfPages() const;

  // Why the file could not be opened or was refused (None when it was
  // loaded, or when no file was there), with a description naming the file.
  pdfparser::PdfOpenError openError() const { return openError_; }
  const std::string& openErrorText() const { return openErrorText_; }

  // The complete file. Empty (after a message) when the document has no
  // information dictionary or catalog. Renumbers every listed object and
  // compresses decoded streams in place.
  std::string pdfData();
  // Writes pdfData atomically; an empty result leaves the path untouched.
  // True when the file was written.
  bool writeToFile(const std::string& path);

  // Rebuilds `pdfObjs`: info, catalog, then every container reachable from
  // the catalog in walk order.
  void rebuildObjectsList();
  // Compresses every decoded stream of the object list, in parallel; the
  // bytes are those that compressing each stream once while writing gives.
  // Such a stream loses its "DecodeParms"; true when one of them was a
  // container, which may have left the graph (rebuild the list then).
  bool encodeStreams();

  // Removes the last page when there are two or more; the page tree becomes
  // flat under the root.
  void deleteLastPage();
  // Moves every page of other to the end of this document's pages, in
  // order, without copying or rendering them; both page trees become flat
  // under their roots, each page taking the attributes it inherited (media
  // box, crop box, resources, rotation). other is left without pages but
  // must outlive this document's writing (it still owns the moved pages'
  // graph until it goes). (PDFJoin.cpp)
  void appendPagesOf(BVPDFDoc& other);
  // Lets go of the pages appendPagesOf brought in and leaves this document
  // without pages, so that it and the documents the pages came from can go
  // independently (on different threads). For a document about to go.
  void releaseJoinedPages();
  // Waits for the thread that frees the closed parser's memory. A document
  // that is kept until the process ends calls it first: no thread of its
  // own may still run when the process exits.
  void finishBackgroundWork();

  // A Form XObject painting the page: "Subtype" /Form, "BBox" the page's
  // crop box, "Resources" the page's resources (its own, else inherited),
  // data the page's decoded content.
  std::shared_ptr<BVPDFStream> formForPageObj(const std::shared_ptr<BVPDFDict>& page) const;
  // The same for page `index` (from 0) with "TrimBox" added; nothing when
  // there is no such page.
  std::shared_ptr<BVPDFStream> formForPageNum(size_t index) const;

 private:
  // Loading; the parser document and the object cache exist only meanwhile.
  void setupPDFObjects();
  std::shared_ptr<BVPDFDict> pdfInfo();
  void setupPDFObjectsWithDict(pdfparser::PdfObjectRef dict);
  void setupPDFObjectsWithArray(pdfparser::PdfObjectRef array);
  void enumContainer(const BVPDFObjRef& obj, pdfparser::PdfObjectRef ref);
  BVPDFObjRef objWithObjRef(pdfparser::PdfObjectRef ref);
  BVPDFObjRef pdfObjFromCache(pdfparser::PdfObjectRef ref) const;
  void addObject(const BVPDFObjRef& obj);
  void addObject(const BVPDFObjRef& obj, const std::string& key);
  void setupPages();
  void addPages(const std::shared_ptr<BVPDFArray>& kids);
  void decodeStreams();
  void queueDecode(const std::shared_ptr<BVPDFStream>& stream);
  // Refuses the file being loaded (any thread; the first reason stays).
  void refuseLoad(pdfparser::PdfOpenError error, const std::string& why);
  // After a refused load: lets go of everything read.
  void dropLoadedGraph();
  void writeObjects(std::string& out, std::vector<int64_t>& offsets);
  void breakCycles();

  struct Frame;
  class DecodeRoom;

  std::string path_;
  StreamLoad streamLoad_ = StreamLoad::kDecode;
  std::size_t ownPages_ = 0;  // with joinedFlat_: the pages this document had before joining
  bool joinedFlat_ =
      false;  // appendPagesOf made the page tree flat, every page with its attributes
  std::shared_ptr<BVPDFDict> info_;
  std::shared_ptr<BVPDFDict> catalog_;
  std::shared_ptr<BVPDFDict> pagesObj_;
  pdfparser::PdfDocument* docRef_ = nullptr;
  std::string pdfHeader_;
  std::vector<BVPDFObjRef> pdfObjs_;
  std::vector<std::shared_ptr<BVPDFDict>> pages_;
  // What page removal took out of the graph (the page, the old "Kids" with
  // the Pages nodes below the root), kept until the document goes so that
  // breakCycles reaches every cycle below it.
  std::vector<BVPDFObjRef> dropped_;
  std::unordered_map<pdfparser::PdfObjectRef, BVPDFObjRef> objRefToObj_;
  BVPDFObj* container_ = nullptr;
  std::vector<Frame>* frames_ = nullptr;
  std::unique_ptr<class WorkQueue> decodeQueue_;  // while loading
  WorkQueue parserCloser_{1};                     // frees the closed parser's memory
  pdfparser::PdfOpenError openError_ = pdfparser::PdfOpenError::None;
  std::string openErrorText_;
  // While loading: the bytes the stream decoding produced so far, and
  // whether the file was refused (under refuseMutex_, with openError_).
  std::atomic<std::size_t> decodedBytes_{0};
  std::atomic<bool> loadRefused_{false};
  std::mutex refuseMutex_;
  // The room the decodes in progress have taken (DecodeRoom).
  std::mutex roomMutex_;
  std::condition_variable roomFreed_;
  std::size_t roomTaken_ = 0;
};

// The reading bridge: one parser value made into a model object; nothing
// when the handle is not of that type. A real is narrowed to single
// precision through its "%f" text (six decimals). A stream comes empty, with
// its parser handle; its data is read later.
std::shared_ptr<BVPDFBoolean> boolWithObjRef(pdfparser::PdfObjectRef ref);
std::shared_ptr<BVPDFNumber> integerWithObjRef(pdfparser::PdfObjectRef ref);
std::shared_ptr<BVPDFNumber> floatWithObjRef(pdfparser::PdfObjectRef ref);
std::shared_ptr<BVPDFName> nameWithObjRef(pdfparser::PdfObjectRef ref);
std::shared_ptr<BVPDFString> stringWithObjRef(pdfparser::PdfObjectRef ref);
std::shared_ptr<BVPDFStream> streamWithObjRef(pdfparser::PdfObjectRef ref);
// A dictionary's entries in the parser's (key) order, keys as text (UTF-8,
// else decoded by stringWithData), without "StructTreeRoot".
std::vector<std::pair<std::string, pdfparser::PdfObjectRef>> dictWithPDFDict(
    pdfparser::PdfObjectRef dict);
// A stream's contents, read and decoded in one call (format codes of the
// parser).
pdfparser::PdfStreamData dataForStream(pdfparser::PdfObjectRef stream);
// The handle itself when it is of that type; nothing otherwise.
pdfparser::PdfObjectRef pdfObjectGetArray(pdfparser::PdfObjectRef ref);
pdfparser::PdfObjectRef pdfObjectGetDict(pdfparser::PdfObjectRef ref);
pdfparser::PdfObjectRef pdfObjectGetStream(pdfparser::PdfObjectRef ref);
using pdfparser::pdfArrayGetObject;

// Enters the form in the page's XObject resources under "Bv" + a number
// (the XObject dictionary's "Count" + 1, + 2, ... at most 100 tries) and
// answers the name; nothing when every name is taken. A name that already
// holds this very form is used again.
std::optional<std::string> addFormToPageResource(const std::shared_ptr<BVPDFDict>& page,
                                                 const std::shared_ptr<BVPDFStream>& form);
// Puts "q <matrix> cm /<name> Do Q\n" in front of the page's (first)
// content stream, so the form is painted under everything else. No matrix:
// the form is centred on the page's crop box.
void addFormToPageContent(const std::shared_ptr<BVPDFDict>& page,
                          const std::shared_ptr<BVPDFStream>& form, const std::string& name,
                          std::optional<std::string> matrix = std::nullopt);
// Lays source page i under target pages i, i + n, i + 2n, ... (n source
// pages); failures are shown and end the placing. Writes the target to
// outPath when one is given. A source refused for its size or for want of
// memory (openError TooLarge or NoMemory) throws std::runtime_error with
// its description, and running out of memory throws std::bad_alloc: no
// target is written then.
void mergeDocs(BVPDFDoc& source, BVPDFDoc& target,
               std::optional<std::string> outPath = std::nullopt);
// Lays the first page of the file paths[i] under page i of doc; each file
// is loaded once. Throws std::out_of_range when paths has fewer entries
// than doc has pages; pages handled before keep their forms. A file refused
// for its size or for want of memory throws std::runtime_error with its
// description (a file that is no PDF leaves its pages alone).
void mergeDocWithPaths(BVPDFDoc& doc, const std::vector<std::string>& paths);
