// The print file step: page boxes, marks, PDF/X-4 and picture conversion
// on an exported PDF, through qpdf and littleCMS.
//
// The marks are a content stream of their own appended to every page: the
// page's own content is wrapped in q ... Q first, so that nothing it leaves
// set changes them. They are stroked in /Separation /All, which every
// separation prints.

#include "pdf/PrintFile.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <stdexcept>

#include "base/AtomicFile.h"
#include "base/XmlEscape.h"

namespace {

// Goes into the information dictionary. xmpPacket spells the same text in its own literal, and the
// two must stay equal.
constexpr const char* kPDFX4Text = "PDF/X-4";

// Symbolic links are followed; a folder, a missing file and an empty path all give false.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits the list at its colons and skips empty entries: "/a::/b" gives "/a/color/icc" and
// "/b/color/icc", in that order. An unset and an empty variable both mean the default list.
std::vector<std::string> profileFolders() {
  std::vector<std::string> data;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    // The last entry has no colon after it, so find gives npos. Capping it at the list's size
    // makes the next start size + 1, which ends the loop; npos + 1 would wrap to 0 and start over.
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) data.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> folders;
  for (const std::string& d : data) folders.push_back(d + "/color/icc");
  return folders;
}

// The first `most` bytes of the file (all of a smaller one); empty when it
// cannot be read.
std::string readStart(const std::string& path, std::size_t most) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(most, '\0');
  in.read(bytes.data(), std::streamsize(most));
  // A file shorter than `most` leaves zero bytes at the end of the buffer; they are cut off here.
  bytes.resize(std::size_t(in.gcount()));
  return bytes;
}

// An unreadable file and an empty one both give an empty string, so callers must check the
// contents, as profileColourSpace does with its length test.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : std::string();
}

// A real as PDF content writes it: four decimals, no exponent.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  // The zeros go first, then a bare point: "1.5000" becomes "1.5" and "100.0000" becomes "100",
  // since stripping stops at the point. A tiny negative such as -0.00001 prints as "-0.0000" and
  // ends as "0".
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// The lower left and upper right corners in points, in the order a PDF rectangle lists them.
struct Rect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

QPDFObjectHandle boxArray(const Rect& r) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      QPDFObjectHandle::newReal(r.llx, 4), QPDFObjectHandle::newReal(r.lly, 4),
      QPDFObjectHandle::newReal(r.urx, 4), QPDFObjectHandle::newReal(r.ury, 4)});
}

// A negative d grows the rectangle, which is how finishPrintFile gets the bleed box from the trim
// box: {10, 10, 90, 190} with d = -3 gives {7, 7, 93, 193}.
Rect inset(const Rect& r, double d) { return {r.llx + d, r.lly + d, r.urx - d, r.ury - d}; }

// The marks of one page around its trim box, in user space, stroked with
// the current stroking colour.
std::string marksContent(const Rect& trim, const PrintFileOptions& o) {
  std::string c;
  // Distances from the trim edge outwards. With bleed 9, offset 3 and length 18 the marks run from
  // 12 to 30 points outside the trim, clear of the bleed. What lies beyond the media box is not
  // shown, so mediaMargin has to reach `far` for whole marks.
  const double near = o.bleed + o.markOffset, far = near + o.markLength;
  auto line = [&](double x1, double y1, double x2, double y2) {
    c += num(x1) + " " + num(y1) + " m " + num(x2) + " " + num(y2) + " l S\n";
  };
  // Each vertical trim edge is continued below and above the page, each horizontal one to the left
  // and right: eight lines, two at every corner, none of them touching the trimmed page.
  if (o.cropMarks) {
    for (double x : {trim.llx, trim.urx}) {
      line(x, trim.lly - near, x, trim.lly - far);
      line(x, trim.ury + near, x, trim.ury + far);
    }
    for (double y : {trim.lly, trim.ury}) {
      line(trim.llx - near, y, trim.llx - far, y);
      line(trim.urx + near, y, trim.urx + far, y);
    }
  }
  if (o.registrationMarks && o.markLength > 0) {
    // A circle with a cross through it, centred in the marks' band.
    const double r = o.markLength * 0.3, half = o.markLength / 2, k = 0.5523 * r;
    const double midX = (trim.llx + trim.urx) / 2, midY = (trim.lly + trim.ury) / 2;
    // The cross is markLength wide, so centring it here makes it fill the band from `near` to
    // `far`: near 12 and length 18 put the centre at 21 and the cross from 12 to 30.
    const double centre = near + half;
    const std::vector<std::pair<double, double>> centres = {{midX, trim.ury + centre},
                                                            {midX, trim.lly - centre},
                                                            {trim.llx - centre, midY},
                                                            {trim.urx + centre, midY}};
    for (const auto& [x, y] : centres) {
      line(x - half, y, x + half, y);
      line(x, y - half, x, y + half);
      // The circle is four Bézier quarters, counterclockwise from its rightmost point. k is the
      // usual control point distance for a quarter circle, about 0.5523 of the radius. The single
      // S at the end strokes all four as one path.
      c += num(x + r) + " " + num(y) + " m ";
      c += num(x + r) + " " + num(y + k) + " " + num(x + k) + " " + num(y + r) + " " + num(x) +
           " " + num(y + r) + " c ";
      c += num(x - k) + " " + num(y + r) + " " + num(x - r) + " " + num(y + k) + " " + num(x - r) +
           " " + num(y) + " c ";
      c += num(x - r) + " " + num(y - k) + " " + num(x - k) + " " + num(y - r) + " " + num(x) +
           " " + num(y - r) + " c ";
      c += num(x + k) + " " + num(y - r) + " " + num(x + r) + " " + num(y - k) + " " + num(x + r) +
           " " + num(y) + " c S\n";
    }
  }
  return c;
}

// [/Separation /All /DeviceCMYK {tint -> tint tint tint tint}]
QPDFObjectHandle registrationColourSpace() {
  // With exponent 1 the function is linear: a tint of 0.5 gives 0.5 of each of the four inks, and
  // the marks' tint of 1 gives all four in full.
  QPDFObjectHandle fn = QPDFObjectHandle::parse(
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>");
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      QPDFObjectHandle::newName("/Separation"), QPDFObjectHandle::newName("/All"),
      QPDFObjectHandle::newName("/DeviceCMYK"), fn});
}

// Both the key in the page's /ColorSpace resources and the operand of CS in the marks' content;
// the two uses must agree or the marks have no colour space.
constexpr const char* kRegistrationName = "/CSRegistration";

void addMarks(QPDF& pdf, QPDFPageObjectHelper& page, const Rect& trim, const PrintFileOptions& o) {
  // `true` has qpdf give the page its own shallow copy when the resources are inherited or
  // indirect, so that other pages' resources keep their entries. A /ColorSpace dictionary inside
  // may still be shared; every page writes the same entry into it.
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    page.getObjectHandle().replaceKey("/Resources", resources);
  }
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) {
    spaces = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/ColorSpace", spaces);
  }
  spaces.replaceKey(kRegistrationName, registrationColourSpace());
  // `true` puts this stream before the page's content, `false` below puts the marks after it. The
  // q here is closed by the Q that opens the marks' stream, so neither can be added without the
  // other.
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
  // After the Q the coordinates are the page's default user space again, the one the trim box is
  // measured in. Butt caps (0 J) and a solid line (empty dash array) make each mark end exactly
  // where marksContent puts it.
  const std::string marks = "Q\nq\n" + num(o.markWeight) + " w 0 J [] 0 d\n" +
                            std::string(kRegistrationName) + " CS 1 SC\n" + marksContent(trim, o) +
                            "Q\n";
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, marks), false);
}

// The profile's description (its "desc" tag), empty when it has none.
std::string profileDescription(const std::string& path) {
  cmsHPROFILE p = cmsOpenProfileFromFile(path.c_str(), "r");
  if (!p) return {};
  // Zeroed first, so that a lookup that writes nothing gives an empty description; a long one is
  // cut to fit the buffer.
  char text[256] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
  cmsCloseProfile(p);
  return text;
}

// "D:20261219003000+01'00'" as XMP writes it: "2026-12-19T00:30:00+01:00".
std::string xmpDate(const std::string& pdfDate) {
  std::string d = pdfDate.rfind("D:", 0) == 0 ? pdfDate.substr(2) : pdfDate;
  // All 14 digits down to the seconds are required. A shorter date, which PDF allows, gives an
  // empty text, and xmpPacket then leaves the element out.
  if (d.size() < 14) return {};
  for (int i = 0; i < 14; ++i)
    if (d[std::size_t(i)] < '0' || d[std::size_t(i)] > '9') return {};
  std::string out = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                    d.substr(8, 2) + ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
  std::string zone = d.substr(14);
  // A date without a zone is taken as UTC.
  if (zone.empty() || zone[0] == 'Z') return out + "Z";
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 3) {
    // In "+01'00'" the minutes start at index 4, after the apostrophe; "+01" alone gets ":00". A
    // tail that starts with neither Z nor a sign is dropped and the time stays without a zone.
    std::string minutes = zone.size() >= 6 ? zone.substr(4, 2) : "00";
    return out + zone.substr(0, 3) + ":" + minutes;
  }
  return out;
}

// A missing key or a value that is not a string gives an empty text, which xmpPacket takes as a
// sign to leave the element out. Strings come back as UTF-8, whatever encoding the PDF holds them
// in.
std::string infoText(QPDFObjectHandle info, const char* key) {
  if (!info.isDictionary()) return {};
  QPDFObjectHandle v = info.getKey(key);
  return v.isString() ? v.getUTF8Value() : std::string();
}

// XMP metadata that repeats the information dictionary, with the PDF/X
// version and the trapped key.
std::string xmpPacket(QPDFObjectHandle info, const std::string& documentId) {
  const std::string title = infoText(info, "/Title"), producer = infoText(info, "/Producer"),
                    creator = infoText(info, "/Creator"),
                    created = xmpDate(infoText(info, "/CreationDate")),
                    modified = xmpDate(infoText(info, "/ModDate"));
  // The version and trapped values are fixed here and must match what makePDFX4 writes into the
  // information dictionary.
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\"\n"
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
      " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
      "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>\n"
      "<pdf:Trapped>False</pdf:Trapped>\n"
      "<dc:format>application/pdf</dc:format>\n";
  if (!title.empty())
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + base::xmlEscapedText(title) +
         "</rdf:li></rdf:Alt></dc:title>\n";
  if (!producer.empty())
    x += "<pdf:Producer>" + base::xmlEscapedText(producer) + "</pdf:Producer>\n";
  if (!creator.empty())
    x += "<xmp:CreatorTool>" + base::xmlEscapedText(creator) + "</xmp:CreatorTool>\n";
  if (!created.empty()) x += "<xmp:CreateDate>" + created + "</xmp:CreateDate>\n";
  if (!modified.empty())
    x += "<xmp:ModifyDate>" + modified + "</xmp:ModifyDate>\n<xmp:MetadataDate>" + modified +
         "</xmp:MetadataDate>\n";
  x += "<xmpMM:DocumentID>uuid:" + documentId +
       "</xmpMM:DocumentID>\n"
       "<xmpMM:InstanceID>uuid:" +
       documentId +
       "</xmpMM:InstanceID>\n"
       "<xmpMM:RenditionClass>default</xmpMM:RenditionClass>\n"
       "<xmpMM:VersionID>1</xmpMM:VersionID>\n"
       "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  x += std::string(20, ' ') + "\n<?xpacket end=\"w\"?>";
  return x;
}

// A UUID-shaped text from the bytes of the file as exported (the same
// export gives the same identifier).
std::string documentUuid(const std::string& seed) {
  std::uint64_t a = 1469598103934665603ull, b = 1099511628211ull;
  // Two running 64-bit hashes over the same bytes; unsigned overflow wraps by definition, so the
  // result is the same on every machine.
  for (unsigned char c : seed) {
    a = (a ^ c) * 1099511628211ull;
    b = (b + c) * 6364136223846793005ull + 1442695040888963407ull;
  }
  char buf[40];
  // The OR with 0x4000 makes the third group start with 4, and the OR with 0x8000 makes the fourth
  // start with 8, 9, a or b, as in a random UUID. The text is 36 characters and fits the buffer
  // with its end.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32),
                unsigned(a >> 16) & 0xffff, (unsigned(a) & 0x0fff) | 0x4000,
                (unsigned(b >> 48) & 0x3fff) | 0x8000,
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

// Transparency groups blend in the output intent's CMYK, not in the RGB
// cairo gives every page's group.
void blendInCMYK(QPDF& pdf) {
  for (QPDFObjectHandle obj : pdf.getAllObjects()) {
    // A page keeps its /Group in its own dictionary, a form in its stream's dictionary. Both are
    // indirect objects, so getAllObjects reaches them. Groups in another colour space, or with
    // none named, stay as they are.
    QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
    if (!dict.isDictionary()) continue;
    QPDFObjectHandle group = dict.getKey("/Group");
    if (group.isDictionary() && group.getKey("/S").isNameAndEquals("/Transparency") &&
        group.getKey("/CS").isNameAndEquals("/DeviceRGB"))
      group.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceCMYK"));
  }
}

void makePDFX4(QPDF& pdf, const PrintFileOptions& o, const std::string& profile,
               const std::string& seed) {
  blendInCMYK(pdf);
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // The dictionary has to hang from the trailer before it is filled, or a file that came without
  // one would lose the entries below.
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
  info.replaceKey("/GTS_PDFXVersion", QPDFObjectHandle::newString(kPDFX4Text));

  QPDFObjectHandle icc = QPDFObjectHandle::newStream(&pdf, profile);
  // The number of components must match the profile; finishPrintFile has checked that it is CMYK
  // before it gets here.
  icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(4));
  const std::string description = profileDescription(o.profilePath);
  // An option left empty falls back to the profile's description. When that is empty too, the
  // entry is left out further down.
  const std::string condition = o.outputCondition.empty() ? description : o.outputCondition;
  const std::string identifier =
      o.outputConditionIdentifier.empty() ? "Custom" : o.outputConditionIdentifier;
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFX"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newUnicodeString(identifier));
  if (!condition.empty())
    intent.replaceKey("/OutputCondition", QPDFObjectHandle::newUnicodeString(condition));
  if (!description.empty())
    intent.replaceKey("/Info", QPDFObjectHandle::newUnicodeString(description));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
  intent.replaceKey("/DestOutputProfile", icc);
  // Replaces output intents the file already had, so that this one is the only one.
  root.replaceKey(
      "/OutputIntents",
      QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(intent)}));

  QPDFObjectHandle metadata =
      QPDFObjectHandle::newStream(&pdf, xmpPacket(info, documentUuid(seed)));
  metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  root.replaceKey("/Metadata", metadata);
}

// Converts every 8-bit DeviceRGB image of the file to DeviceCMYK; its soft
// mask stays as it is.
void convertPictures(QPDF& pdf, const PrintFileOptions& o) {
  for (QPDFObjectHandle obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle dict = obj.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    // Matches the plain name alone: pictures in an ICC-based or indexed space, and grey soft
    // masks, are passed over.
    if (!dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB")) continue;
    QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
    // A /Decode array remaps the samples, so converting the raw bytes would give wrong colours;
    // such pictures are left in RGB.
    if (!bits.isInteger() || bits.getIntValue() != 8 || dict.hasKey("/Decode")) continue;
    // Decodes lossy filters such as JPEG as well. qpdf throws when it cannot decode the stream,
    // and finishPrintFile then fails with the old file untouched.
    std::shared_ptr<Buffer> data = obj.getStreamData(qpdf_dl_all);
    const std::int64_t w = dict.getKey("/Width").getIntValueAsInt(),
                       h = dict.getKey("/Height").getIntValueAsInt();
    const std::size_t pixels =
        std::size_t(std::max<std::int64_t>(0, w) * std::max<std::int64_t>(0, h));
    // Rows of 8-bit RGB have no padding: 10 by 4 pixels need 120 bytes. Picture data that is too
    // short is skipped, surplus bytes are cut off below.
    if (!data || data->getSize() < pixels * 3 || pixels == 0) continue;
    const std::string rgb(reinterpret_cast<const char*>(data->getBuffer()), pixels * 3);
    const std::string cmyk = convertRGBToCMYK(rgb, o.profilePath, o.relativeColorimetric);
    if (cmyk.empty())
      throw std::runtime_error(o.profilePath + ": the profile cannot convert pictures");
    // The null filter declares the new samples unfiltered; the writer compresses them later. They
    // take 4 bytes per pixel, so the colour space has to change along with them.
    obj.replaceStreamData(cmyk, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
    dict.removeKey("/DecodeParms");
  }
}

}  // namespace

std::optional<std::string> findColourProfile(const std::string& name,
                                             const std::string& baseFolder) {
  // Never empty from here on, which front() needs.
  const std::string wanted = name.empty() ? kDefaultCMYKProfile : name;
  if (wanted.front() == '/') return isRegularFile(wanted) ? std::optional(wanted) : std::nullopt;
  // The default profile is not looked for in baseFolder, only a profile the caller named.
  if (!baseFolder.empty() && !name.empty() && isRegularFile(baseFolder + "/" + wanted))
    return baseFolder + "/" + wanted;
  if (wanted.find('/') != std::string::npos) return std::nullopt;
  // The first hit wins: folders in list order, and in each the folder itself before the three
  // subfolders named below.
  for (const std::string& folder : profileFolders()) {
    if (isRegularFile(folder + "/" + wanted)) return folder + "/" + wanted;
    // One level of subfolders: packages put their profiles in their own.
    for (const char* sub : {"ghostscript", "Argyll", "colord"})
      if (isRegularFile(folder + "/" + sub + "/" + wanted))
        return folder + "/" + sub + "/" + wanted;
  }
  return std::nullopt;
}

std::string profileColourSpace(const std::string& path) {
  const std::string bytes = readFile(path);
  // An ICC header is 128 bytes, with the signature "acsp" at offset 36 and the colour space at
  // offset 16. The space is four characters, padded with blanks, so RGB reads "RGB ".
  if (bytes.size() < 128 || bytes.compare(36, 4, "acsp") != 0) return {};
  return bytes.substr(16, 4);
}

std::string convertRGBToCMYK(const std::string& rgb, const std::string& profilePath,
                             bool relativeColorimetric) {
  cmsHPROFILE in = cmsCreate_sRGBProfile();
  cmsHPROFILE out = cmsOpenProfileFromFile(profilePath.c_str(), "r");
  std::string cmyk;
  // The transform writes four channels per pixel, so a profile of another colour space is turned
  // down here and gives an empty result.
  if (in && out && cmsGetColorSpace(out) == cmsSigCmykData) {
    cmsHTRANSFORM t = cmsCreateTransform(
        in, TYPE_RGB_8, out, TYPE_CMYK_8,
        relativeColorimetric ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL, 0);
    if (t) {
      // An incomplete last pixel is dropped: 10 bytes are 3 pixels and give 12 bytes. Empty input
      // gives empty output, the same as a failure, so convertPictures skips empty pictures
      // beforehand.
      const std::size_t pixels = rgb.size() / 3;
      cmyk.resize(pixels * 4);
      cmsDoTransform(t, rgb.data(), cmyk.data(), cmsUInt32Number(pixels));
      cmsDeleteTransform(t);
    }
  }
  if (out) cmsCloseProfile(out);
  if (in) cmsCloseProfile(in);
  return cmyk;
}

bool finishPrintFile(const std::string& path, const PrintFileOptions& o, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  std::string profile;
  if (o.pdfx4 || o.convertPictures) {
    // Checked before the PDF is opened. The options that need no profile work without one.
    if (profileColourSpace(o.profilePath) != "CMYK")
      return fail(o.profilePath + ": not a CMYK colour profile");
    profile = readFile(o.profilePath);
  }
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    if (pdf.isEncrypted()) return fail(path + ": an encrypted file cannot be a print file");
    // The first 65536 bytes, taken from the file on disk before the write at the end replaces it;
    // they seed the document ID.
    const std::string seed = readStart(path, 1 << 16);
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      QPDFObjectHandle media = page.getMediaBox();
      if (!media.isRectangle()) continue;
      const QPDFObjectHandle::Rectangle m = media.getArrayAsRectangle();
      // A media box of 0 0 631 878 with margin 18 gives the trim box 18 18 613 860, and a bleed of
      // 9 then gives the bleed box 9 9 622 869. A page the margin would use up gets neither boxes
      // nor marks.
      const Rect trim = inset({m.llx, m.lly, m.urx, m.ury}, o.mediaMargin);
      if (trim.urx <= trim.llx || trim.ury <= trim.lly) continue;
      QPDFObjectHandle p = page.getObjectHandle();
      p.replaceKey("/TrimBox", boxArray(trim));
      p.replaceKey("/BleedBox", boxArray(inset(trim, -o.bleed)));
      if (o.cropMarks || o.registrationMarks) addMarks(pdf, page, trim, o);
    }
    if (o.convertPictures) convertPictures(pdf, o);
    if (o.pdfx4) makePDFX4(pdf, o, profile, seed);
    QPDFWriter w(pdf);
    // qpdf reads objects from the source file while it writes, so the result is built in memory
    // and replaces the file only once it is complete.
    w.setOutputMemory();
    // The file's /ID then comes from its contents, not from the time or the file name.
    w.setDeterministicID(true);
    // Streams stay as they are; the new ones (marks, profile, pictures) are
    // compressed.
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(true);
    if (o.pdfx4) w.setMinimumPDFVersion("1.6");
    w.write();
    std::shared_ptr<Buffer> bytes = w.getBufferSharedPointer();
    int error = 0;
    if (!base::writeFileAtomically(
            path,
            std::string_view(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()),
            &error))
      return fail(path + ": could not be written (" + base::reasonText(error) + ")");
    return true;
  } catch (const std::exception& e) {
    // Errors thrown by qpdf and by convertPictures end here, before the file is replaced.
    return fail(path + ": " + e.what());
  }
}
