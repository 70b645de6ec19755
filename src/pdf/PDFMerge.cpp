// Pages of one document laid under the pages of another as Form XObjects:
// the form carries the source page's content and resources, the target page
// gains one XObject entry naming it and one drawing command in front of its
// content, so everything the page draws lies on top.

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "pdf/BVPDFDoc.h"
#include "support/FileGate.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

constexpr int kMaxFormNames = 100;

std::shared_ptr<BVPDFDict> asDict(const BVPDFObjRef& obj) {
  return obj && obj->isDictionary() && !obj->isStream() ? std::static_pointer_cast<BVPDFDict>(obj)
                                                        : nullptr;
}

// Quirk: pages that share one content stream would each put their drawing
// command into it, so every page would paint the forms of all of them. Before
// forms are placed, every page after the first that uses a first content
// stream gets a copy of it (and of its Contents array) of its own.
void unshareContents(const std::vector<std::shared_ptr<BVPDFDict>>& pages) {
  std::unordered_set<const BVPDFObj*> seen;
  for (const auto& page : pages) {
    BVPDFObjRef contents = page->contents();
    auto* array =
        contents && contents->isArray() ? static_cast<BVPDFArray*>(contents.get()) : nullptr;
    BVPDFObjRef first = array ? array->objectAtIndexedSubscript(0) : contents;
    if (!first || !first->isStream() || seen.insert(first.get()).second) continue;
    auto* shared = static_cast<BVPDFStream*>(first.get());
    auto copy = BVPDFStream::stream();
    for (const auto& [key, value] : shared->dictionary()) copy->setObject(value, key);
    copy->data = shared->data;
    copy->dataFormat = shared->dataFormat;
    if (array) {
      auto own = BVPDFArray::array();
      own->children = array->children;
      own->children[0] = copy;
      page->setContents(own);
    } else {
      page->setContents(copy);
    }
  }
}

// Quirk: pages sharing one resource dictionary share its form names too, so
// after a hundred different forms the names run out. Such a page gets a
// resource dictionary of its own, without the forms placed on the other
// pages (`placed`), and the form is named there.
std::optional<std::string> nameForm(const std::shared_ptr<BVPDFDict>& page,
                                    const std::shared_ptr<BVPDFStream>& form,
                                    const std::unordered_set<const BVPDFObj*>& placed) {
  if (auto name = addFormToPageResource(page, form)) return name;
  auto res = asDict(page->resources());
  auto xobjects = res ? asDict(res->objectForKeyedSubscript("XObject")) : nullptr;
  if (!xobjects) return std::nullopt;
  auto own = BVPDFDict::dict();
  for (const auto& [key, value] : xobjects->dictionary())
    if (!placed.count(value.get())) own->setObject(value, key);
  if (own->dictionary().size() == xobjects->dictionary().size()) return std::nullopt;
  auto ownRes = BVPDFDict::dict();
  for (const auto& [key, value] : res->dictionary()) ownRes->setObject(value, key);
  ownRes->setObject(own, "XObject");
  page->setResources(ownRes);
  return addFormToPageResource(page, form);
}

}  // namespace

// Quirk: a page without resources of its own takes those it inherits from
// its Pages nodes; without them its fonts and images would be missing from
// the form.
std::shared_ptr<BVPDFStream> BVPDFDoc::formForPageObj(
    const std::shared_ptr<BVPDFDict>& page) const {
  if (!page) return nullptr;
  auto form = BVPDFStream::stream();
  form->setSubtype("Form");
  form->setBbox(page->cropBox());
  if (auto res = asDict(page->inheritedObjectForKey("Resources"))) form->setResources(res);
  form->data = page->contentsData();
  form->dataFormat = kBVDataDecoded;
  form->setLength(static_cast<int64_t>(form->data.size()));
  return form;
}

std::shared_ptr<BVPDFStream> BVPDFDoc::formForPageNum(size_t index) const {
  if (index >= pages_.size()) return nullptr;
  auto form = formForPageObj(pages_[index]);
  form->setTrimBox(pages_[index]->trimBox());
  return form;
}

// Quirk: a page without resources of its own gets the ones it inherits as
// its own entry (a new dictionary when it inherits none), so the name lands
// where the page looks it up. Pages sharing one resource dictionary share
// the names too, so a form already entered there keeps its name instead of
// using up the hundred candidates one page at a time.
std::optional<std::string> addFormToPageResource(const std::shared_ptr<BVPDFDict>& page,
                                                 const std::shared_ptr<BVPDFStream>& form) {
  if (!page || !form) return std::nullopt;
  auto res = asDict(page->resources());
  if (!res) {
    res = asDict(page->inheritedObjectForKey("Resources"));
    if (!res) res = BVPDFDict::dict();
    page->setResources(res);
  }
  auto xobjects = asDict(res->objectForKeyedSubscript("XObject"));
  if (!xobjects) {
    xobjects = BVPDFDict::dict();
    res->setObject(xobjects, "XObject");
  }
  int64_t base = xobjects->integerForKey("Count");
  for (int i = 1; i <= kMaxFormNames; ++i) {
    std::string name = "Bv" + std::to_string(base + i);
    BVPDFObjRef held = xobjects->objectForKeyedSubscript(name);
    if (held == form) return name;
    if (!held) {
      xobjects->setObject(form, name);
      return name;
    }
  }
  return std::nullopt;
}

void addFormToPageContent(const std::shared_ptr<BVPDFDict>& page,
                          const std::shared_ptr<BVPDFStream>& form, const std::string& name,
                          std::optional<std::string> matrix) {
  if (!page || !form) return;
  if (!matrix) {
    BVRect crop = page->cropBox(), box = form->bbox();
    char text[256];
    std::snprintf(text, sizeof text, "1 0 0 1 %f %f", (crop.width - box.width) * 0.5,
                  (crop.height - box.height) * 0.5);
    matrix = text;
  }
  BVPDFObjRef target = page->contents();
  if (target && target->isArray())
    target = static_cast<BVPDFArray*>(target.get())->objectAtIndexedSubscript(0);
  if (!target || !target->isStream()) return;
  auto* stream = static_cast<BVPDFStream*>(target.get());
  std::string command = "q " + *matrix + " cm /" + name + " Do Q\n";
  if (stream->dataFormat == kBVDataCompressed) {
    // Written before: the bytes are Flate data of the engine's own.
    stream->data = stream->decodedData();
    stream->dataFormat = kBVDataDecoded;
  }
  stream->data.insert(0, command);
}

namespace {

// A file refused for its size or for want of memory fails the merge: laid
// under nothing, the pages would be written without their backgrounds.
void requireLoaded(const BVPDFDoc& source) {
  if (source.openError() == pdfparser::PdfOpenError::TooLarge ||
      source.openError() == pdfparser::PdfOpenError::NoMemory)
    throw std::runtime_error(source.openErrorText());
}

}  // namespace

void mergeDocs(BVPDFDoc& source, BVPDFDoc& target, std::optional<std::string> outPath) {
  requireLoaded(source);
  const size_t n = source.pages().size();
  const size_t m = target.pages().size();
  try {
    if (n) unshareContents(target.pages());
    std::unordered_set<const BVPDFObj*> placed;
    for (size_t i = 0; i < n; ++i) {
      auto form = source.formForPageNum(i);
      if (!form) continue;
      placed.insert(form.get());
      for (size_t j = i; j < m; j += n) {
        const auto& page = target.pages()[j];
        if (auto name = nameForm(page, form, placed))
          addFormToPageContent(page, form, *name);
        else
          MyLog("mergeDocs: page %d of %@ has no free form name", static_cast<int>(j + 1),
                target.name());
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (std::exception& e) {
    showMessage(e.what());
  }
  if (outPath) target.writeToFile(*outPath);
}

void mergeDocWithPaths(BVPDFDoc& doc, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::map<std::string, std::shared_ptr<BVPDFStream>> cache;
  for (const auto& path : paths) {
    if (cache.count(path) || fileSizeForPath(path) < 0 || !dataFileAllowed(path)) continue;
    auto source = BVPDFDoc::pdfDocWithPath(path);
    requireLoaded(*source);
    // An unreadable file has no first page: no form, remembered as such.
    cache[path] = source->formForPageNum(0);
  }
  unshareContents(doc.pages());
  std::unordered_set<const BVPDFObj*> placed;
  for (const auto& [path, form] : cache) placed.insert(form.get());
  int64_t count = doc.numberOfPages();
  if (count > static_cast<int64_t>(doc.pages().size()))
    count = static_cast<int64_t>(doc.pages().size());
  for (int64_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) >= paths.size())
      throw std::out_of_range("mergeDocWithPaths: no background file for page " +
                              std::to_string(i + 1) + " of " + doc.name());
    auto it = cache.find(paths[static_cast<size_t>(i)]);
    if (it == cache.end() || !it->second) continue;
    const auto& page = doc.pages()[static_cast<size_t>(i)];
    if (auto name = nameForm(page, it->second, placed))
      addFormToPageContent(page, it->second, *name);
    else
      MyLog("mergeDocWithPaths: page %d of %@ has no free form name", static_cast<int>(i + 1),
            doc.name());
  }
}
