// Loading a document through the platform parser, and writing it.
//
// Loading walks the parser's objects from the catalog. Each parser handle is
// made into a model object once (the object cache), so an object shared in
// the file is shared in the model. Containers are filled depth first with
// an explicit stack of frames (long chains of objects would overflow the
// call stack). Stream bytes are read under the parser on this thread and
// decoded on a work queue.

#include "pdf/BVPDFDoc.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "base/AtomicFile.h"
#include "pdf/PDFWriter.h"
#include "pdf/WorkQueue.h"
#include "pdfparser/StreamDecoder.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Strings.h"

using pdfparser::PdfObjectRef;
using pdfparser::PdfObjectType;

namespace {

constexpr const char* kVersion = "7.29";
constexpr size_t kObjectsPerRun = 2048;  // below this a list is serialized in one run
// The room of a first try at decoding a stream, and the room all decodes
// of one document share (two decodes up to the limit per stream).
constexpr size_t kFirstDecodeBytes = size_t{8} << 20;
constexpr size_t kDecodeRoomBytes = size_t{512} << 20;

bool isExistingFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// One container being filled: its parser entries and how far it got.
struct BVPDFDoc::Frame {
  BVPDFObj* container;
  bool isArray;
  std::vector<std::pair<std::string, PdfObjectRef>> entries;
  size_t next = 0;
};

std::unique_ptr<BVPDFDoc> BVPDFDoc::pdfDocWithPath(const std::string& path, StreamLoad load) {
  return std::make_unique<BVPDFDoc>(path, false, load);
}

BVPDFDoc::BVPDFDoc(const std::string& path, bool customObjs, StreamLoad load)
    : path_(path), streamLoad_(load) {
  objRefToObj_.clear();
  pdfObjs_.clear();
  if (!isExistingFile(path)) {
    pdfHeader_ = emptyDocumentHeader();
    info_ = BVPDFDict::dict();
    pagesObj_ = BVPDFDict::pages();
    catalog_ = BVPDFDict::catalog(pagesObj_);
  } else {
    auto doc = pdfparser::PdfDocument::open(path, &openError_, &openErrorText_);
    if (!doc) {
      MyLog("BVPDFDoc: cannot open %@: %@", path, openErrorText_);
    } else {
      docRef_ = doc.get();
      pdfHeader_ = pdfHeaderWithPath(path).value_or(std::string());
      // Quirk: a file with bytes in front of its version comment (which
      // readers tolerate) would be written with those bytes first and no
      // version comment at all; it gets a version comment of its own.
      if (pdfHeader_.compare(0, 5, "%PDF-") != 0)
        pdfHeader_ = std::string("%PDF-1.7") + "\n%\xE2\xE3\xCF\xD3\n";
      setupPDFObjects();
      for (const auto& w : doc->warnings()) MyLog("BVPDFDoc: %@: %@", name(), w);
      docRef_ = nullptr;
      // Closed: nothing refers to the parser's objects any more. Freeing
      // them takes a while for a large file, so another thread does it
      // while this document gets on with its work.
      parserCloser_.async(
          [closing = std::shared_ptr(std::move(doc))]() mutable { closing.reset(); });
    }
  }
  // Objects that the walk from the catalog does not reach (met only through
  // a /Parent link, so held by nothing but the cache) go with the cache.
  // Their containers are emptied first: a cycle among them (a page and its
  // annotation's /P) would otherwise keep them alive.
  if (!pdfObjs_.empty()) {
    std::unordered_set<const BVPDFObj*> listed;
    listed.reserve(pdfObjs_.size());
    for (const auto& o : pdfObjs_) listed.insert(o.get());
    std::vector<BVPDFObjRef> released;
    for (auto& [ref, obj] : objRefToObj_)
      if (obj->isContainer() && !listed.count(obj.get())) obj->takeChildren(released);
    released.clear();
  }
  objRefToObj_.clear();
  objRefToObj_.rehash(0);
  if (loadRefused_) dropLoadedGraph();
}

void BVPDFDoc::refuseLoad(pdfparser::PdfOpenError error, const std::string& why) {
  std::lock_guard<std::mutex> lock(refuseMutex_);
  if (loadRefused_.exchange(true)) return;
  openError_ = error;
  openErrorText_ = path_ + ": " + why;
}

// The whole graph goes, its cycles broken first, so the document answers
// like one the parser could not open.
void BVPDFDoc::dropLoadedGraph() {
  MyLog("BVPDFDoc: %@", openErrorText_);
  breakCycles();
  info_.reset();
  catalog_.reset();
  pagesObj_.reset();
  pages_.clear();
  pdfObjs_.clear();
  dropped_.clear();
}

BVPDFDoc::~BVPDFDoc() {
  finishBackgroundWork();
  breakCycles();
}

void BVPDFDoc::finishBackgroundWork() { parserCloser_.wait(); }

// Back links other than /Parent (an annotation's /P, a link's destination,
// an outline's /First and /Last) are strong references, so a graph with
// such a cycle would never be freed by reference counting alone. A document
// that goes empties every container it reaches, except those that are still
// held from outside its own graph (a form laid into another document, a
// caller's pointer) and everything reachable from them: an object held from
// outside has more owners than the references this document's graph and
// fields count for it.
void BVPDFDoc::breakCycles() {
  struct Node {
    long inner = 0;   // references from this document's graph and fields
    long owners = 0;  // all strong references
    bool kept = false;
  };
  std::unordered_map<BVPDFObj*, Node> nodes;
  nodes.reserve(pdfObjs_.size() + pages_.size() + 8);
  std::vector<BVPDFObj*> stack;
  // Generic, so that a pointer to a subclass is not converted into a
  // temporary that would count as one more owner.
  auto meet = [&](const auto& ref) {
    if (!ref || !ref->isContainer()) return;
    auto [it, inserted] = nodes.try_emplace(ref.get());
    ++it->second.inner;
    if (!inserted) return;
    it->second.owners = ref.use_count();
    stack.push_back(ref.get());
  };
  meet(info_);
  meet(catalog_);
  meet(pagesObj_);
  for (const auto& p : pages_) meet(p);
  for (const auto& o : pdfObjs_) meet(o);
  for (const auto& o : dropped_) meet(o);
  while (!stack.empty()) {
    BVPDFObj* o = stack.back();
    stack.pop_back();
    for (size_t i = 0; i < o->childCount(); ++i) meet(o->childAt(i));
  }
  for (auto& [obj, node] : nodes)
    if (node.owners > node.inner && !node.kept) {
      node.kept = true;
      stack.push_back(obj);
      while (!stack.empty()) {
        BVPDFObj* o = stack.back();
        stack.pop_back();
        for (size_t i = 0; i < o->childCount(); ++i) {
          auto it = nodes.find(o->childAt(i).get());
          if (it != nodes.end() && !it->second.kept) {
            it->second.kept = true;
            stack.push_back(it->first);
          }
        }
      }
    }
  std::vector<BVPDFObjRef> released;
  for (auto& [obj, node] : nodes)
    if (!node.kept) obj->takeChildren(released);
  released.clear();
}

std::string BVPDFDoc::name() const { return lastPathComponent(path_, true); }

int64_t BVPDFDoc::numberOfPages() const { return pagesObj_ ? pagesObj_->count() : 0; }

// ---- loading

void BVPDFDoc::setupPDFObjects() {
  // Streams are decoded on the queue from the moment they are met, while
  // the rest of the file is still being read; decodeStreams waits for them.
  decodeQueue_ = std::make_unique<WorkQueue>();
  try {
    info_ = pdfInfo();
    catalog_ = BVPDFDict::dict();
    if (PdfObjectRef root = docRef_->catalog()) enumContainer(catalog_, root);
    setupPages();
    rebuildObjectsList();
    decodeStreams();
  } catch (const std::bad_alloc&) {
    refuseLoad(pdfparser::PdfOpenError::NoMemory, "not enough memory to read the file");
  } catch (std::exception& e) {
    showMessage(e.what());
  }
  decodeQueue_.reset();  // waits for every task
}

// Quirk: values of the information dictionary that are arrays, dictionaries
// or streams are left out: the object list never holds them, so they would
// be written as references to nothing. Info values are texts, dates and
// names.
std::shared_ptr<BVPDFDict> BVPDFDoc::pdfInfo() {
  auto info = BVPDFDict::dict();
  if (PdfObjectRef src = docRef_->info()) {
    pdfparser::pdfDictionaryApply(src, [&](const char* key, PdfObjectRef value) {
      std::string k = key;
      if (!isValidUTF8(k)) k = stringWithData(k);
      BVPDFObjRef obj = objWithObjRef(value);
      if (!obj) return;
      if (obj->isContainer()) {
        MyLog("BVPDFDoc: %@: information entry %@ is a container, left out", name(), k);
        return;
      }
      obj->key = k;
      info->setObject(obj, k);
    });
  }
  info->setObject(BVPDFString::stringWithString(kVersion), "Brevora");
  return info;
}

void BVPDFDoc::setupPDFObjectsWithDict(PdfObjectRef dict) {
  frames_->push_back(Frame{container_, false, dictWithPDFDict(dict)});
  static_cast<BVPDFDict*>(container_)->reserveEntries(frames_->back().entries.size());
}

void BVPDFDoc::setupPDFObjectsWithArray(PdfObjectRef array) {
  Frame f{container_, true, {}};
  size_t n = pdfparser::pdfArrayGetCount(array);
  f.entries.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (PdfObjectRef e = pdfparser::pdfArrayGetObject(array, i)) f.entries.emplace_back("", e);
  static_cast<BVPDFArray*>(container_)->children.reserve(f.entries.size());
  frames_->push_back(std::move(f));
}

void BVPDFDoc::enumContainer(const BVPDFObjRef& obj, PdfObjectRef ref) {
  std::vector<Frame> frames;
  std::vector<Frame>* outer = frames_;
  BVPDFObj* outerContainer = container_;
  frames_ = &frames;
  auto push = [&](BVPDFObj* o, PdfObjectRef r) {
    container_ = o;
    if (o->isArray())
      setupPDFObjectsWithArray(r);
    else
      setupPDFObjectsWithDict(r);  // a stream: its dictionary
  };
  push(obj.get(), ref);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next >= f.entries.size()) {
      frames.pop_back();
      continue;
    }
    std::string key = std::move(f.entries[f.next].first);
    PdfObjectRef handle = f.entries[f.next++].second;
    container_ = f.container;
    bool isArray = f.isArray;
    if (BVPDFObjRef cached = pdfObjFromCache(handle)) {
      isArray ? addObject(cached) : addObject(cached, key);
      continue;
    }
    BVPDFObjRef made = objWithObjRef(handle);
    if (!made) continue;
    isArray ? addObject(made) : addObject(made, key);
    if (made->isContainer()) push(made.get(), handle);  // invalidates f
  }
  frames_ = outer;
  container_ = outerContainer;
}

BVPDFObjRef BVPDFDoc::pdfObjFromCache(PdfObjectRef ref) const {
  auto it = objRefToObj_.find(ref);
  return it == objRefToObj_.end() ? nullptr : it->second;
}

BVPDFObjRef BVPDFDoc::objWithObjRef(PdfObjectRef ref) {
  BVPDFObjRef obj;
  switch (pdfparser::pdfObjectGetType(ref)) {
    case PdfObjectType::Null:
      obj = BVPDFNumber::numberNull();
      break;
    case PdfObjectType::Boolean:
      obj = boolWithObjRef(ref);
      break;
    case PdfObjectType::Integer:
      obj = integerWithObjRef(ref);
      break;
    case PdfObjectType::Real:
      obj = floatWithObjRef(ref);
      break;
    case PdfObjectType::Name:
      obj = nameWithObjRef(ref);
      break;
    case PdfObjectType::String:
      obj = stringWithObjRef(ref);
      break;
    case PdfObjectType::Array:
      obj = BVPDFArray::array();
      break;
    case PdfObjectType::Dictionary:
      obj = BVPDFDict::dict();
      break;
    case PdfObjectType::Stream: {
      auto s = streamWithObjRef(ref);
      queueDecode(s);
      obj = s;
      break;
    }
    default:
      return nullptr;
  }
  // A direct object's handle is never handed out again, so only indirect
  // objects can be met twice: only they need the cache.
  if (pdfparser::pdfObjectIsIndirect(ref)) objRefToObj_[ref] = obj;
  return obj;
}

// ---- the reading bridge

std::shared_ptr<BVPDFBoolean> boolWithObjRef(PdfObjectRef ref) {
  bool b = false;
  return pdfparser::pdfObjectGetBoolean(ref, &b) ? BVPDFBoolean::boolean(b) : nullptr;
}

std::shared_ptr<BVPDFNumber> integerWithObjRef(PdfObjectRef ref) {
  int64_t i = 0;
  return pdfparser::pdfObjectGetInteger(ref, &i) ? BVPDFNumber::numberWith(i) : nullptr;
}

std::shared_ptr<BVPDFNumber> floatWithObjRef(PdfObjectRef ref) {
  double d = 0;
  if (!pdfparser::pdfObjectGetReal(ref, &d)) return nullptr;
  // Six decimals, held in single precision.
  char text[512];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(d)));
  return BVPDFNumber::numberWith(std::strtof(text, nullptr));
}

std::shared_ptr<BVPDFName> nameWithObjRef(PdfObjectRef ref) {
  std::string n;
  return pdfparser::pdfObjectGetName(ref, &n) ? BVPDFName::nameWithCString(n) : nullptr;
}

std::shared_ptr<BVPDFString> stringWithObjRef(PdfObjectRef ref) {
  auto s = BVPDFString::string();
  return pdfparser::pdfObjectGetString(ref, &s->data) ? s : nullptr;
}

std::shared_ptr<BVPDFStream> streamWithObjRef(PdfObjectRef ref) {
  if (!pdfObjectGetStream(ref)) return nullptr;
  auto s = BVPDFStream::stream();
  s->streamRef = ref;
  return s;
}

std::vector<std::pair<std::string, PdfObjectRef>> dictWithPDFDict(PdfObjectRef dict) {
  std::vector<std::pair<std::string, PdfObjectRef>> entries;
  pdfparser::pdfDictionaryApply(dict, [&](const char* key, PdfObjectRef value) {
    std::string k = key;
    // The logical structure tree is never read.
    if (k == "StructTreeRoot") return;
    if (!isValidUTF8(k)) k = stringWithData(k);
    entries.emplace_back(std::move(k), value);
  });
  return entries;
}

pdfparser::PdfStreamData dataForStream(PdfObjectRef stream) {
  return pdfparser::streamData(stream);
}

PdfObjectRef pdfObjectGetArray(PdfObjectRef ref) {
  return pdfparser::pdfObjectGetType(ref) == PdfObjectType::Array ? ref : nullptr;
}

PdfObjectRef pdfObjectGetDict(PdfObjectRef ref) {
  return pdfparser::pdfObjectGetType(ref) == PdfObjectType::Dictionary ? ref : nullptr;
}

PdfObjectRef pdfObjectGetStream(PdfObjectRef ref) {
  return pdfparser::pdfObjectGetType(ref) == PdfObjectType::Stream ? ref : nullptr;
}

void BVPDFDoc::addObject(const BVPDFObjRef& obj) {
  if (auto* a = dynamic_cast<BVPDFArray*>(container_)) a->addObject(obj);
}

void BVPDFDoc::addObject(const BVPDFObjRef& obj, const std::string& key) {
  auto* d = dynamic_cast<BVPDFDict*>(container_);
  if (!d) return;
  if (key == "Parent") {
    if (obj->isDictionary()) d->setParent(std::static_pointer_cast<BVPDFDict>(obj));
    return;
  }
  obj->key = key;
  d->setObject(obj, key);
}

void BVPDFDoc::setupPages() {
  pagesObj_ = catalog_ ? catalog_->dictForKey("Pages") : nullptr;
  pages_.clear();
  if (pagesObj_) addPages(pagesObj_->arrayForKey("Kids"));
}

// Quirk: a damaged tree is mended while it is read, so that it is written
// back sound: a Kids array keeps only pages and Pages nodes (nulls, numbers,
// other dictionaries and a Pages node met again, a tree looping back on
// itself, are dropped, with a line in the log), and every Pages node's Count
// becomes the number of pages found below it.
void BVPDFDoc::addPages(const std::shared_ptr<BVPDFArray>& kids) {
  if (!kids) return;
  std::unordered_set<const BVPDFObj*> seen{pagesObj_.get()};
  struct Level {
    std::shared_ptr<BVPDFDict> node;
    std::shared_ptr<BVPDFArray> kids;
    size_t next = 0;
    std::vector<BVPDFObjRef> kept;
    size_t firstPage = 0;  // pages_.size() when the node was entered
  };
  std::vector<Level> stack;
  stack.push_back({pagesObj_, kids, 0, {}, 0});
  size_t dropped = 0;
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next >= l.kids->children.size()) {
      if (l.kept.size() != l.kids->children.size()) {
        dropped += l.kids->children.size() - l.kept.size();
        l.kids->children = std::move(l.kept);
      }
      if (l.node) l.node->setCount(static_cast<int64_t>(pages_.size() - l.firstPage));
      stack.pop_back();
      continue;
    }
    BVPDFObjRef kid = l.kids->children[l.next++];
    if (!kid || !kid->isDictionary()) continue;
    auto d = std::static_pointer_cast<BVPDFDict>(kid);
    std::string type = d->type();
    if (type == "/Page") {
      l.kept.push_back(kid);
      pages_.push_back(d);
    } else if (type == "/Pages" && seen.insert(d.get()).second) {
      auto sub = d->arrayForKey("Kids");
      if (!sub) continue;
      l.kept.push_back(kid);
      stack.push_back({d, sub, 0, {}, pages_.size()});  // invalidates l
    }
  }
  if (dropped)
    MyLog("BVPDFDoc: %@: %d entries of the page tree that are no pages left out", name(),
          static_cast<int>(dropped));
}

void BVPDFDoc::rebuildObjectsList() {
  std::vector<BVPDFObjRef> list;
  if (info_) list.push_back(info_);
  if (catalog_) {
    list.push_back(catalog_);
    catalog_->enumChildren(
        [](const BVPDFObjRef& obj, void* data) {
          static_cast<std::vector<BVPDFObjRef>*>(data)->push_back(obj);
          return true;
        },
        &list);
  }
  pdfObjs_ = std::move(list);
}

namespace {

// Stored bytes under one Flate filter without decode parameters that
// inflate whole are kept as they are (as if the engine had compressed
// them): decoding and compressing them again would give the same content at
// a high cost. Who needs the content (forms, placing a form) inflates them
// (decodedData).
bool keepsStoredFlate(const pdfparser::PdfRawStream& raw, bool* tooLarge) {
  if (!raw.ok || raw.filters.size() != 1 || raw.hasDecodeParms) return false;
  if (raw.filters[0] != "FlateDecode" && raw.filters[0] != "Fl") return false;
  return pdfparser::flateIsWhole(raw.bytes, pdfparser::kMaxDecodedStreamBytes, tooLarge);
}

}  // namespace

// Decoding takes room, the most its output may grow to, from the room all
// of a document's decodes share, and gives it back when done: decodes that
// may grow large run a few at a time, so a file of many streams that each
// inflate to the limit does not hold that much memory on every thread at
// once. A decode alone takes what it needs, so every one gets its turn.
class BVPDFDoc::DecodeRoom {
 public:
  DecodeRoom(BVPDFDoc& doc, std::size_t bytes) : doc_(doc) { take(bytes); }
  ~DecodeRoom() { give(); }
  DecodeRoom(const DecodeRoom&) = delete;
  DecodeRoom& operator=(const DecodeRoom&) = delete;
  void resize(std::size_t bytes) {
    give();
    take(bytes);
  }

 private:
  void take(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(doc_.roomMutex_);
    doc_.roomFreed_.wait(
        lock, [&] { return doc_.roomTaken_ == 0 || doc_.roomTaken_ + bytes <= kDecodeRoomBytes; });
    doc_.roomTaken_ += bytes;
    bytes_ = bytes;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(doc_.roomMutex_);
      doc_.roomTaken_ -= bytes_;
      bytes_ = 0;
    }
    doc_.roomFreed_.notify_all();
  }

  BVPDFDoc& doc_;
  std::size_t bytes_ = 0;
};

// The stored bytes are read here, under the parser; the decoding runs on
// the queue and touches only this stream's data and format.
void BVPDFDoc::queueDecode(const std::shared_ptr<BVPDFStream>& stream) {
  if (!decodeQueue_ || !stream->streamRef) return;
  auto raw = std::make_shared<pdfparser::PdfRawStream>(pdfparser::rawStreamData(stream->streamRef));
  stream->streamRef = nullptr;
  if (streamLoad_ == StreamLoad::kKeepFlate && raw->ok && raw->filters.size() == 1 &&
      raw->filters[0] == "FlateDecode" && raw->params.size() == 1 &&
      raw->params[0].predictor == 1 && !stream->objectForKeyedSubscript("DecodeParms")) {
    // Plain Flate: the stored bytes are what writing would make of them.
    stream->data = std::move(raw->bytes);
    stream->dataFormat = kBVDataCompressed;
    return;
  }
  decodeQueue_->async([this, stream, raw] {
    // A refused file is dropped whole: its other streams need no decoding.
    if (loadRefused_) return;
    const std::string object = raw->objectNumber > 0 ? "object " + std::to_string(raw->objectNumber)
                                                     : std::string("a stream");
    try {
      bool tooLarge = false;
      if (keepsStoredFlate(*raw, &tooLarge)) {
        stream->data = std::move(raw->bytes);
        stream->dataFormat = kBVDataCompressed;
        return;
      }
      const bool filtered = !raw->filters.empty();
      pdfparser::PdfStreamData d;
      if (!tooLarge && raw->ok) {
        // Most streams decode to little: a first try within a small room.
        // Only one that needs more waits for room up to the limit, and
        // decodes again (data that ends up too large leaves the stored
        // bytes as they were).
        DecodeRoom room(*this, kFirstDecodeBytes);
        d.format = pdfparser::decodeFilters(raw->filters, raw->params, raw->bytes, &d.bytes,
                                            &tooLarge, kFirstDecodeBytes);
        if (tooLarge) {
          room.resize(pdfparser::kMaxDecodedStreamBytes);
          d.format = pdfparser::decodeFilters(raw->filters, raw->params, raw->bytes, &d.bytes,
                                              &tooLarge, pdfparser::kMaxDecodedStreamBytes);
        }
        d.ok = !tooLarge;
      }
      raw->bytes = std::string();
      if (tooLarge || d.tooLarge) {
        refuseLoad(pdfparser::PdfOpenError::TooLarge,
                   object + " decodes to more than " +
                       std::to_string(pdfparser::kMaxDecodedStreamBytes >> 20) +
                       " MiB (the limit per stream)");
        return;
      }
      if (filtered && d.ok && d.format == pdfparser::PdfDataFormat::Decoded &&
          (decodedBytes_ += d.bytes.size()) > kMaxDecodedFileBytes) {
        refuseLoad(pdfparser::PdfOpenError::TooLarge,
                   "the streams decode to more than " + std::to_string(kMaxDecodedFileBytes >> 30) +
                       " GiB (the limit per file)");
        return;
      }
      stream->data = std::move(d.bytes);
      stream->dataFormat = d.ok ? static_cast<int32_t>(d.format) : kBVDataDecoded;
    } catch (...) {
      // No memory for this stream's data (nothing else throws here): the
      // file is refused, never written without it.
      stream->data = std::string();
      refuseLoad(pdfparser::PdfOpenError::NoMemory, "not enough memory to decode " + object);
    }
  });
}

void BVPDFDoc::decodeStreams() {
  // Every stream of the list whose bytes were not queued yet, then wait.
  for (const auto& o : pdfObjs_)
    if (o->isStream()) queueDecode(std::static_pointer_cast<BVPDFStream>(o));
  if (decodeQueue_) decodeQueue_->wait();
}

// ---- writing

bool BVPDFDoc::encodeStreams() {
  std::vector<BVPDFStream*> streams;
  size_t bytes = 0;
  bool dropsContainer = false;
  for (const auto& o : pdfObjs_)
    if (o->isStream()) {
      auto* s = static_cast<BVPDFStream*>(o.get());
      if (s->dataFormat == kBVDataDecoded) {
        streams.push_back(s);
        bytes += s->data.size();
        auto parms = s->objectForKeyedSubscript("DecodeParms");
        if (parms && parms->isContainer()) {
          // It leaves the graph with the recompression; kept until the
          // document goes, so that breakCycles reaches a cycle below it.
          dropped_.push_back(parms);
          dropsContainer = true;
        }
      }
    }
  // Small documents are not worth the threads; the result is the same.
  if (streams.size() < 2 || bytes < (256u << 10)) {
    for (BVPDFStream* s : streams) s->prepareData();
    return dropsContainer;
  }
  std::atomic<bool> failed{false};
  {
    WorkQueue queue(std::min(WorkQueue::defaultThreadCount(), streams.size()));
    for (BVPDFStream* s : streams)
      queue.async([s, &failed] {
        try {
          s->prepareData();
        } catch (...) {
          failed = true;  // no memory: nothing else throws here
        }
      });
    queue.wait();
  }
  if (failed) throw std::bad_alloc();
  return dropsContainer;
}

// Serializing only reads the graph (numbers are given, streams are ready),
// so a large object list is cut into runs serialized side by side and
// joined in order: the same bytes as writePDFObjs over the whole list.
void BVPDFDoc::writeObjects(std::string& out, std::vector<int64_t>& offsets) {
  const size_t n = pdfObjs_.size();
  const size_t runs = std::min(WorkQueue::defaultThreadCount(), n / kObjectsPerRun);
  if (runs < 2) {
    writePDFObjs(pdfObjs_, out, offsets, 0);
    return;
  }
  std::vector<std::string> parts(runs);
  std::atomic<bool> failed{false};
  {
    WorkQueue queue(runs);
    for (size_t r = 0; r < runs; ++r)
      queue.async([this, r, runs, n, &parts, &offsets, &failed] {
        try {
          std::string& part = parts[r];
          for (size_t i = r * n / runs; i < (r + 1) * n / runs; ++i) {
            offsets[i] = static_cast<int64_t>(part.size());
            appendFormat(part, "%zu 0 obj\n", i + 1);
            pdfObjs_[i]->appendPdfData(part);
            appendString(part, "endobj\n");
          }
        } catch (...) {
          failed = true;
        }
      });
  }
  if (failed) throw std::bad_alloc();
  for (size_t r = 0; r < runs; ++r) {
    const int64_t base = static_cast<int64_t>(out.size());
    for (size_t i = r * n / runs; i < (r + 1) * n / runs; ++i) offsets[i] += base;
    out.append(parts[r]);
    std::string().swap(parts[r]);
  }
}

std::string BVPDFDoc::pdfData() {
  std::string out;
  try {
    if (!info_ || !catalog_)
      throw std::runtime_error(name() + ": the document could not be read; nothing is written.");
    // Numbers of the last write are forgotten, so an object that has left
    // the tree since is never referred to by a stale number.
    for (const auto& o : pdfObjs_) o->objNum = 0;
    rebuildObjectsList();
    // A recompressed stream drops its DecodeParms; a dictionary only that
    // entry held must not be written, so the list is walked again.
    if (encodeStreams()) rebuildObjectsList();
    size_t reserve = pdfHeader_.size() + 64;
    for (size_t i = 0; i < pdfObjs_.size(); ++i) {
      pdfObjs_[i]->objNum = static_cast<int64_t>(i + 1);
      reserve += 96 + 24 * pdfObjs_[i]->childCount() + 20;
      if (pdfObjs_[i]->isStream())
        reserve += static_cast<BVPDFStream*>(pdfObjs_[i].get())->data.size();
    }
    out.reserve(reserve);
    out = pdfHeader_;
    std::vector<int64_t> offsets(pdfObjs_.size(), 0);
    writeObjects(out, offsets);
    int64_t startxref = static_cast<int64_t>(out.size());
    writeXRef(out, offsets, pdfObjs_.size());
    writeTrailer(out, pdfObjs_.size(), startxref);
  } catch (const std::bad_alloc&) {
    // What was written so far is no file: nothing is answered.
    std::string().swap(out);
    MyLog("BVPDFDoc: writing %@ failed: no memory", name());
    showMessage(name() + ": not enough memory to write the file; nothing is written.");
  } catch (std::exception& e) {
    std::string().swap(out);
    MyLog("BVPDFDoc: writing %@ failed: %@", name(), e.what());
    showMessage(e.what());
  }
  return out;
}

// Quirk: the old file is not deleted before the new bytes are in place; the
// atomic write replaces it, so a failing write leaves it intact.
bool BVPDFDoc::writeToFile(const std::string& path) {
  std::string bytes = pdfData();
  if (bytes.empty()) return false;
  try {
    int error = 0;
    if (!base::writeFileAtomically(path, bytes, &error)) {
      MyLog("BVPDFDoc: writing %@ failed: %@", path, std::strerror(error));
      showMessage(path + ": could not be written (" + std::strerror(error) + ")");
      return false;
    }
  } catch (std::exception& e) {
    showMessage(e.what());
    return false;
  }
  return true;
}

// ---- page removal

// Quirk: before a page is hung directly under the root, the entries it
// inherits from an intermediate Pages node (MediaBox, CropBox, Resources,
// Rotate) are copied onto it; that node is not written any more and the
// page would lose its size, fonts and images.
void BVPDFDoc::deleteLastPage() {
  if (pages_.size() <= 1 || !pagesObj_) return;
  // The page and the old "Kids" (with the Pages nodes below the root)
  // leave the graph; breakCycles still looks at them.
  dropped_.push_back(pages_.back());
  dropped_.push_back(pagesObj_->kids());
  pages_.pop_back();
  static const char* const kInherited[] = {"MediaBox", "CropBox", "Resources", "Rotate"};
  for (const auto& page : pages_) {
    for (const char* key : kInherited) {
      if (page->objectForKeyedSubscript(key)) continue;
      std::unordered_set<const BVPDFDict*> seen{page.get()};
      for (auto p = page->parent(); p && p != pagesObj_ && seen.insert(p.get()).second;
           p = p->parent()) {
        if (auto v = p->objectForKeyedSubscript(key)) {
          page->setObject(v, key);
          break;
        }
      }
    }
  }
  auto kids = BVPDFArray::array();
  kids->children.assign(pages_.begin(), pages_.end());
  pagesObj_->setKids(kids);
  pagesObj_->setCount(static_cast<int64_t>(pages_.size()));
  for (const auto& page : pages_) page->setParent(pagesObj_);
}
