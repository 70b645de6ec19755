// The print colours of an exported file as an update appended to it: the
// rewritten content streams, the pages (or resource dictionaries) that
// name separations or blend in CMYK now, and the separations' colour
// spaces, with their cross-reference section and a trailer pointing back
// (/Prev). Only the plain shape the export writes is handled (PDFFileReader
// and plainPageTree; each page's /Contents one reference to a stream under
// /FlateDecode alone, its /Resources and /Group direct or referred to); for
// anything else the caller writes the file whole.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "base/WriteFaults.h"
#include "pdf/ColourSpaces.h"
#include "pdf/PDFFileReader.h"
#include "pdf/PDFWriter.h"

using namespace pdfbytes;

namespace {

// Inflates into a buffer that starts at four times the input, 4096 bytes at least (1000 bytes in
// give 4096, 2000 give 8000), and doubles when full. None when the data is damaged or ends before
// the zlib stream does.
std::optional<std::string> inflated(std::string_view data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(4096, data.size() * 4));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // The pointers are set anew on each round, because growing the string may move its bytes.
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(&out[z.total_out]);
    z.avail_out = uInt(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR with room left in the output means the input has run out: the stream is cut
    // short, and going on would loop for ever.
    if (rc == Z_BUF_ERROR && z.avail_out > 0) break;
    // With the output full it only means that more room is needed, so the loop goes on and doubles
    // the buffer.
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> deflated(const std::string& data) {
  // compressBound gives the worst case, so the output fits at the first try; compress2 then puts
  // the real length in size, and the string is cut to it because /Length is taken from it.
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                Z_BEST_SPEED) != Z_OK)
    return std::nullopt;
  out.resize(size);
  return out;
}

// The dictionary text with "/ColorSpace << names >>" added after "<<".
std::string withColourSpaces(std::string_view dict, const std::string& names) {
  std::string out(dict);
  // The first "<<" is the outer dictionary's own, and dict must hold one. "<< /Font 5 0 R >>"
  // becomes "<< /ColorSpace << names>>  /Font 5 0 R >>". Callers first make sure there is no
  // /ColorSpace yet, as a second key of that name would make the dictionary ambiguous.
  const std::size_t open = out.find("<<");
  out.insert(open + 2, " /ColorSpace << " + names + ">> ");
  return out;
}

}  // namespace

// Gathers the new objects in memory, first for the pages and then for the forms they reach, and
// appends them in one go at the end. Until then nothing is written, so each early return of false
// leaves the file as it was, even when some objects were already made.
bool appendColourUpdate(const std::string& path, const std::vector<PrintColour>& colours,
                        bool* failed, std::string* why) {
  *failed = false;
  std::unique_ptr<PDFFileReader> reader = PDFFileReader::open(path);
  if (!reader) return false;
  // Every Span and view below points into these bytes, so they hold only until the reader is
  // reset.
  const std::string_view s = reader->bytes();
  const std::optional<PlainPageTree> tree = plainPageTree(*reader);
  if (!tree) return false;

  struct NewObject {
    std::uint32_t num;
    std::string bytes;  // "N G obj ... endobj\n"
  };
  std::vector<NewObject> objects;
  // New objects are numbered from the reader's limit upwards, so a number below the limit is an
  // object the file already has. The final value becomes /Size.
  std::uint32_t next = reader->objectLimit();
  // Object number of each colour's space, by colour index. 0 means not made yet, which works
  // because PDF never gives object 0 to a real object.
  std::vector<std::uint32_t> spaceNums(colours.size(), 0);
  std::set<std::uint32_t> rewrittenResources;

  // The resource entries naming the separations of `used`, their colour
  // spaces made on first use.
  auto separationNames = [&](const std::vector<std::size_t>& used) {
    std::string names;
    for (std::size_t index : used) {
      if (!spaceNums[index]) {
        spaceNums[index] = next++;
        std::string cs;
        appendFormat(cs, "%u 0 obj\n", spaceNums[index]);
        cs += pdfColourSpace(colours[index]) + "\nendobj\n";
        objects.push_back({spaceNums[index], std::move(cs)});
      }
      // With object 40 for colour index 2 this adds "/BrevoraSep2 40 0 R ". When only process
      // colours were used, names stays empty, and callers take that as no change to the resources.
      names += separationResourceName(index);
      appendFormat(names, " %u 0 R ", spaceNums[index]);
    }
    return names;
  };
  // A resource dictionary referred to gets the names in a new version of
  // its own (once: shared ones would need every user's names); false when
  // that cannot be done here.
  auto nameInReferredResources = [&](const Ref& ref, const std::string& names) {
    // The number is noted on the first call, so a second page or form with the same dictionary is
    // refused here. Its names might differ, and a second version would replace the first and lose
    // the names put there.
    if (!rewrittenResources.insert(ref.num).second) return false;
    const auto res = reader->object(ref.num);
    if (!res || res->data.ok() || dictValue(s, res->value, "ColorSpace").ok()) return false;
    std::string obj;
    appendFormat(obj, "%u %u obj\n", ref.num, unsigned(reader->generation(ref.num)));
    obj += withColourSpaces(res->value.in(s), names) + "\nendobj\n";
    objects.push_back({ref.num, std::move(obj)});
    return true;
  };
  // The content of a form, and its dictionary, in a new version when a
  // colour in it changed.
  auto rewriteForm = [&](std::uint32_t num, const PDFFileReader::Object& x) -> bool {
    // Decode parameters can name a predictor, which plain inflating does not undo, so such a
    // stream is refused.
    const Span filter = dictValue(s, x.value, "Filter");
    if (filter.in(s) != "/FlateDecode" || dictValue(s, x.value, "DecodeParms").ok()) return false;
    const auto decoded = inflated(x.data.in(s));
    if (!decoded) return false;
    std::vector<std::size_t> used;
    const auto rewritten = rewriteContentColours(*decoded, colours, &used);
    // No colour changed, which is a success: the form stays as it is in the file.
    if (!rewritten) return true;
    const auto packed = deflated(*rewritten);
    const auto entries = dictEntries(s, x.value);
    if (!packed || !entries) return false;
    const std::string names = separationNames(used);
    const Span resources = dictValue(s, x.value, "Resources");
    const auto resourcesRef = refOf(resources.in(s));
    if (!names.empty() && resourcesRef && !nameInReferredResources(*resourcesRef, names))
      return false;
    std::string obj;
    appendFormat(obj, "%u %u obj\n<<", num, unsigned(reader->generation(num)));
    for (const DictEntry& e : *entries) {
      // Left out here because both are written afresh below, with the new packed size.
      if (e.key == "Length" || e.key == "Filter") continue;
      obj += ' ';
      if (e.key == "Group" && !refOf(e.value.in(s)) &&
          dictValue(s, e.value, "CS").in(s) == "/DeviceRGB") {
        std::string g(e.value.in(s));
        g.replace(g.find("/DeviceRGB"), 10, "/DeviceCMYK");
        obj += "/Group " + g;
      } else if (e.key == "Resources" && !names.empty() && !resourcesRef) {
        if (dictValue(s, e.value, "ColorSpace").ok()) return false;
        obj += "/Resources " + withColourSpaces(e.value.in(s), names);
      } else {
        // Key and value are copied as the bytes they are in the file, so references inside them
        // keep their numbers.
        obj.append(s.substr(e.keySpan.begin, e.value.end - e.keySpan.begin));
      }
    }
    // A form without resources gets a dictionary holding just the colour spaces.
    if (!names.empty() && !resources.ok())
      obj += " /Resources << /ColorSpace << " + names + ">> >>";
    appendFormat(obj, " /Length %zu /Filter /FlateDecode >>\nstream\n", packed->size());
    obj += *packed;
    obj += "\nendstream\nendobj\n";
    objects.push_back({num, std::move(obj)});
    return true;
  };

  for (const Ref& kid : tree->kids) {
    const auto page = reader->object(kid.num);
    if (!page || page->data.ok()) return false;
    const auto entries = dictEntries(s, page->value);
    if (!entries) return false;
    const Span contents = dictValue(s, page->value, "Contents");
    const auto contentRef = refOf(contents.in(s));
    // An array of content streams has no single reference and is refused.
    if (!contentRef) return false;
    const auto stream = reader->object(contentRef->num);
    if (!stream || !stream->data.ok()) return false;
    const Span filter = dictValue(s, stream->value, "Filter");
    if (filter.in(s) != "/FlateDecode" || dictValue(s, stream->value, "DecodeParms").ok())
      return false;
    const auto decoded = inflated(stream->data.in(s));
    if (!decoded) return false;
    std::vector<std::size_t> used;
    const auto rewritten = rewriteContentColours(*decoded, colours, &used);
    if (!rewritten) continue;
    const auto packed = deflated(*rewritten);
    if (!packed) return false;
    std::string obj;
    // The stream keeps its number and generation, so the page's /Contents reference finds the new
    // version without the page being written again. The line break before endstream is not counted
    // in /Length.
    appendFormat(obj, "%u %u obj\n<< /Length %zu /Filter /FlateDecode >>\nstream\n",
                 contentRef->num, unsigned(reader->generation(contentRef->num)), packed->size());
    obj += *packed;
    obj += "\nendstream\nendobj\n";
    objects.push_back({contentRef->num, std::move(obj)});

    const std::string names = separationNames(used);
    const Span resources = dictValue(s, page->value, "Resources");
    const auto resourcesRef = refOf(resources.in(s));
    if (!names.empty() && resourcesRef && !nameInReferredResources(*resourcesRef, names))
      return false;
    // The page again when its direct resources or its group change.
    const Span group = dictValue(s, page->value, "Group");
    const bool rgbGroup =
        group.ok() && !refOf(group.in(s)) && dictValue(s, group, "CS").in(s) == "/DeviceRGB";
    const bool directResources = !names.empty() && !resourcesRef;
    // A page with no /Resources of its own may inherit them from the page tree; giving it a new
    // dictionary would hide the inherited one.
    if (directResources && (!resources.ok() || dictValue(s, resources, "ColorSpace").ok()))
      return false;
    // Process colours alone, on a page without a direct RGB group, need only the new content
    // stream.
    if (!rgbGroup && !directResources) continue;
    std::string p;
    appendFormat(p, "%u %u obj\n<<", kid.num, unsigned(reader->generation(kid.num)));
    for (const DictEntry& e : *entries) {
      p += ' ';
      if (e.key == "Group" && rgbGroup) {
        std::string g(group.in(s));
        const std::size_t at = g.find("/DeviceRGB");
        g.replace(at, 10, "/DeviceCMYK");
        p += "/Group " + g;
      } else if (e.key == "Resources" && directResources) {
        p += "/Resources " + withColourSpaces(resources.in(s), names);
      } else {
        p.append(s.substr(e.keySpan.begin, e.value.end - e.keySpan.begin));
      }
    }
    p += " >>\nendobj\n";
    objects.push_back({kid.num, std::move(p)});
  }
  // Form XObjects the pages use, and those they use; a pattern or any
  // other kind of XObject than images and forms: written whole.
  std::set<std::uint32_t> visited;
  // Walks a resource dictionary and the forms below it, rewriting each form on the way. False
  // makes the whole update give up.
  std::function<bool(Span)> visitResources = [&](Span resources) -> bool {
    resources = reader->resolve(resources);
    if (!resources.ok()) return true;
    if (dictValue(s, resources, "Pattern").ok()) return false;
    const Span xobjects = reader->resolve(dictValue(s, resources, "XObject"));
    if (!xobjects.ok()) return true;
    const auto named = dictEntries(s, xobjects);
    if (!named) return false;
    for (const DictEntry& e : *named) {
      const auto ref = refOf(e.value.in(s));
      if (!ref) return false;
      // Marked before going down, so a form used by several pages is rewritten once and forms that
      // refer to each other do not recurse for ever.
      if (!visited.insert(ref->num).second) continue;
      const auto x = reader->object(ref->num);
      if (!x || !x->data.ok()) return false;
      const std::string_view subtype = dictValue(s, x->value, "Subtype").in(s);
      if (subtype == "/Image") continue;
      if (subtype != "/Form") return false;
      if (!rewriteForm(ref->num, *x)) return false;
      if (!visitResources(dictValue(s, x->value, "Resources"))) return false;
    }
    return true;
  };
  // Reads the pages as they stand in the file, not the versions made above; those only gained
  // /ColorSpace entries or another group space, so the XObjects are the same.
  for (const Ref& kid : tree->kids) {
    const auto page = reader->object(kid.num);
    if (!page || !visitResources(dictValue(s, page->value, "Resources"))) return false;
  }
  if (objects.empty()) return true;

  // Later versions of one object replace earlier ones of this update.
  std::map<std::uint32_t, std::size_t> latest;
  // Two pages sharing one content stream each add a version of it. The last index wins, so the
  // object is written once and has one cross-reference entry.
  for (std::size_t i = 0; i < objects.size(); ++i) latest[objects[i].num] = i;
  const std::uint64_t base = s.size();
  std::string out;
  // The first object must start on a line of its own. The added byte counts in the offsets: a
  // 1000-byte file without a final line break gets its first object at 1001.
  if (s.back() != '\n' && s.back() != '\r') out.push_back('\n');
  std::map<std::uint32_t, std::uint64_t> offsets;
  for (const auto& [num, i] : latest) {
    offsets[num] = base + out.size();
    out += objects[i].bytes;
  }
  const std::uint64_t xref = base + out.size();
  out += "xref\n";
  // One subsection for each run of consecutive numbers: objects 5, 6 and 9 give "5 2" with two
  // entries, then "9 1" with one. The map's ascending order makes the runs easy to find.
  for (auto it = offsets.begin(); it != offsets.end();) {
    auto end = it;
    std::uint32_t n = 0;
    while (end != offsets.end() && end->first == it->first + n) ++end, ++n;
    appendFormat(out, "%u %u\n", it->first, n);
    // Each entry must be exactly 20 bytes, the space before the line break included, since readers
    // find entries by multiplying. Existing objects keep their generation, new ones get 0.
    for (; it != end; ++it)
      appendFormat(out, "%010llu %05u n \n", static_cast<unsigned long long>(it->second),
                   unsigned(it->first < reader->objectLimit() ? reader->generation(it->first) : 0));
  }
  // /Size is one more than the highest number in use: with a limit of 40 and two new colour
  // spaces, 40 and 41, it is 42.
  appendFormat(out, "trailer\n<< /Size %u /Root %u %u R /Info %u %u R", next, tree->catalog.num,
               tree->catalog.gen, tree->info.num, tree->info.gen);
  if (const Span id = dictValue(s, reader->trailer(), "ID"); id.ok()) {
    out += " /ID ";
    out += id.in(s);
  }
  // /Prev leads to the old cross-reference section, where readers find the objects this update
  // does not replace.
  appendFormat(out, " /Prev %zu >>\nstartxref\n%llu\n%%%%EOF\n", reader->startxref(),
               static_cast<unsigned long long>(xref));
  // Everything needed has been copied into out by now, so the reader lets go of the file before it
  // is written to.
  reader.reset();
  if (int error = 0; !base::appendToFile(path, out, &error)) {
    *failed = true;
    if (why) *why = path + ": " + base::reasonText(error);
  }
  return true;
}
