// The colour rewrite of exported files (ColourSpaces.h). Content is read
// with qpdf's tokenizer, which knows strings, comments and inline images:
// only a number triple followed by `rg` or `RG` is ever replaced, and every
// other token is copied byte for byte.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>

#include "base/AtomicFile.h"
#include "pdf/ColourSpaces.h"

namespace {

// A drawn channel is within this of the tint it was drawn from: text
// colours pass through 16-bit channels, the export writes six decimals.
constexpr double kMatchTolerance = 2e-5;

// A PDF number: at most five decimals, no trailing zeros.
std::string number(double v) {
  if (std::fabs(v) < 5e-6) return "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.5f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A PDF name token for text: "/" and the bytes, #xx for those PDF escapes.
std::string pdfName(std::string_view text) {
  std::string out = "/";
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7f && !std::strchr("#()<>[]{}/%", c)) {
      out += char(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", c);
      out += buf;
    }
  }
  return out;
}

bool isNumber(const QPDFTokenizer::Token& t) {
  return t.getType() == QPDFTokenizer::tt_integer || t.getType() == QPDFTokenizer::tt_real;
}

}  // namespace

std::string pdfColourSpace(const PrintColour& colour) {
  if (colour.space == PrintColour::Space::kDeviceCMYK) return "/DeviceCMYK";
  std::string s = "[/Separation " + pdfName(colour.separation) + " ";
  if (colour.labAlternate) {
    s += "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]";
    s += " << /FunctionType 2 /Domain [0 1] /C0 [100 0 0] /C1 [" + number(colour.lab[0]) + " " +
         number(colour.lab[1]) + " " + number(colour.lab[2]) + "] /N 1 >>]";
  } else {
    s += "/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [" +
         number(colour.cmyk[0]) + " " + number(colour.cmyk[1]) + " " + number(colour.cmyk[2]) +
         " " + number(colour.cmyk[3]) + "] /N 1 >>]";
  }
  return s;
}

std::string pdfColourComponents(const PrintColour& colour, double tint) {
  tint = std::clamp(tint, 0.0, 1.0);
  if (colour.space == PrintColour::Space::kSeparation) return number(tint);
  return number(colour.cmyk[0] * tint) + " " + number(colour.cmyk[1] * tint) + " " +
         number(colour.cmyk[2] * tint) + " " + number(colour.cmyk[3] * tint);
}

std::optional<ColourMatch> matchDrawnRGB(const std::vector<PrintColour>& colours, double red,
                                         double green, double blue) {
  const double v[3] = {red, green, blue};
  std::optional<ColourMatch> best;
  double bestResidual = kMatchTolerance;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto& rgb = colours[i].drawnRGB;
    const double d[3] = {1 - rgb[0], 1 - rgb[1], 1 - rgb[2]};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd < 1e-12) continue;  // white: no ink to find
    // The tint that comes closest over all three channels.
    double s = (d[0] * (1 - v[0]) + d[1] * (1 - v[1]) + d[2] * (1 - v[2])) / dd;
    // Quirk: white is every colour's tint 0; it stays as drawn (no ink).
    if (s * std::sqrt(dd) < kMatchTolerance || s > 1 + kMatchTolerance) continue;
    s = std::clamp(s, 0.0, 1.0);
    double residual = 0;
    for (int j = 0; j < 3; ++j) residual = std::max(residual, std::fabs(1 - s * d[j] - v[j]));
    if (residual <= bestResidual) {
      bestResidual = residual;
      // A shade is a 16.16 fraction: snap to it, and to the full colour.
      s = std::round(s * 65536) / 65536;
      if (std::fabs(s - 1) < 1e-4) s = 1;
      best = ColourMatch{i, s};
    }
  }
  return best;
}

std::string separationResourceName(std::size_t index) {
  return "/BrevoraSep" + std::to_string(index);
}

std::optional<std::string> rewriteContentColours(std::string_view content,
                                                 const std::vector<PrintColour>& colours,
                                                 std::vector<std::size_t>* used) {
  if (colours.empty()) return std::nullopt;
  // Most streams without a colour operator need no tokenizing.
  if (content.find("rg") == std::string_view::npos && content.find("RG") == std::string_view::npos)
    return std::nullopt;
  try {
    auto input = std::make_shared<BufferInputSource>("content stream", std::string(content));
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    tokenizer.includeIgnorable();
    std::string out;
    out.reserve(content.size() + content.size() / 8);
    // The tokens since the last operator or other value, as written.
    std::vector<QPDFTokenizer::Token> pending;
    bool changed = false;
    auto flush = [&] {
      for (const auto& t : pending) out += t.getRawValue();
      pending.clear();
    };
    for (;;) {
      QPDFTokenizer::Token t = tokenizer.readToken(input, "content stream", true);
      const auto type = t.getType();
      if (type == QPDFTokenizer::tt_eof) break;
      if (type == QPDFTokenizer::tt_bad) return std::nullopt;
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment || isNumber(t)) {
        if (!isNumber(t) && pending.empty()) {
          out += t.getRawValue();
        } else {
          pending.push_back(std::move(t));
        }
        continue;
      }
      if (type == QPDFTokenizer::tt_word && (t.getValue() == "rg" || t.getValue() == "RG")) {
        std::vector<std::size_t> numbers;
        for (std::size_t i = 0; i < pending.size(); ++i)
          if (isNumber(pending[i])) numbers.push_back(i);
        if (numbers.size() >= 3) {
          const std::size_t first = numbers[numbers.size() - 3];
          double rgb[3];
          for (int k = 0; k < 3; ++k)
            rgb[k] =
                std::strtod(pending[numbers[numbers.size() - 3 + k]].getValue().c_str(), nullptr);
          if (auto m = matchDrawnRGB(colours, rgb[0], rgb[1], rgb[2])) {
            const bool stroke = t.getValue() == "RG";
            const PrintColour& c = colours[m->index];
            for (std::size_t i = 0; i < first; ++i) out += pending[i].getRawValue();
            pending.clear();
            if (c.space == PrintColour::Space::kDeviceCMYK) {
              out += pdfColourComponents(c, m->tint) + (stroke ? " K" : " k");
            } else {
              out += separationResourceName(m->index) + (stroke ? " CS " : " cs ") +
                     pdfColourComponents(c, m->tint) + (stroke ? " SCN" : " scn");
              if (used && std::find(used->begin(), used->end(), m->index) == used->end())
                used->push_back(m->index);
            }
            changed = true;
            continue;
          }
        }
      }
      flush();
      out += t.getRawValue();
      // Inline image data follows "ID": read it as one token.
      if (type == QPDFTokenizer::tt_word && t.getValue() == "ID") {
        // The one white-space byte after ID belongs to the operator.
        char sep = 0;
        if (input->read(&sep, 1) == 1) out += sep;
        tokenizer.expectInlineImage(input);
        QPDFTokenizer::Token image = tokenizer.readToken(input, "content stream", true);
        if (image.getType() != QPDFTokenizer::tt_inline_image) return std::nullopt;
        out += image.getRawValue();
      }
    }
    flush();
    if (!changed) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Rewrites one content stream and names the separations it uses in
// resources (made when it has none).
void rewriteStream(QPDF& pdf, QPDFObjectHandle owner, QPDFObjectHandle stream,
                   QPDFObjectHandle resources, const std::vector<PrintColour>& colours,
                   std::vector<QPDFObjectHandle>& spaces,
                   const std::function<QPDFObjectHandle()>& makeResources) {
  std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  std::vector<std::size_t> used;
  auto rewritten = rewriteContentColours(
      std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), colours,
      &used);
  if (!rewritten) return;
  stream.replaceStreamData(*rewritten, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  // Quirk: the export makes every page and group blend in RGB, which would
  // bring black text back as a mix of four inks on the press: what now
  // prints in CMYK blends in CMYK.
  QPDFObjectHandle group = owner.getKey("/Group");
  if (group.isDictionary() && group.getKey("/CS").isNameAndEquals("/DeviceRGB"))
    group.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceCMYK"));
  if (used.empty()) return;
  if (!resources.isDictionary()) resources = makeResources();
  QPDFObjectHandle cs = resources.getKey("/ColorSpace");
  if (!cs.isDictionary()) {
    cs = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/ColorSpace", cs);
  }
  for (std::size_t index : used) {
    if (spaces[index].isNull())
      spaces[index] =
          pdf.makeIndirectObject(QPDFObjectHandle::parse(pdfColourSpace(colours[index])));
    cs.replaceKey(separationResourceName(index), spaces[index]);
  }
}

}  // namespace

bool rewriteFileColours(const std::string& path, const std::vector<PrintColour>& colours,
                        std::string* why) {
  if (colours.empty()) return true;
  bool failed = false;
  if (appendColourUpdate(path, colours, &failed, why)) return !failed;
  try {
    // Read through the folder the run checked (a bound output folder), as
    // the writer below writes through it.
    std::string original;
    {
      const int fd = base::openInFolder(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (why) *why = path + ": cannot be read for its print colours";
        return false;
      }
      char buf[1 << 16];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) original.append(buf, std::size_t(n));
      ::close(fd);
    }
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(path.c_str(), original.data(), original.size());
    std::vector<QPDFObjectHandle> spaces(colours.size(), QPDFObjectHandle::newNull());
    std::set<QPDFObjGen> done;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      QPDFObjectHandle dict = page.getObjectHandle();
      QPDFObjectHandle resources = page.getAttribute("/Resources", true);
      auto make = [&] {
        QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Resources", r);
        return r;
      };
      for (QPDFObjectHandle content : page.getPageContents()) {
        if (!content.isStream() || !done.insert(content.getObjGen()).second) continue;
        rewriteStream(pdf, dict, content, resources, colours, spaces, make);
        resources = dict.getKey("/Resources");
      }
    }
    // Form XObjects and tiling patterns the pages use, and those they use.
    std::vector<QPDFObjectHandle> resourceDicts;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
      resourceDicts.push_back(page.getObjectHandle().getKey("/Resources"));
    while (!resourceDicts.empty()) {
      QPDFObjectHandle resources = resourceDicts.back();
      resourceDicts.pop_back();
      if (!resources.isDictionary()) continue;
      for (const char* kind : {"/XObject", "/Pattern"}) {
        QPDFObjectHandle named = resources.getKey(kind);
        if (!named.isDictionary()) continue;
        for (const std::string& key : named.getKeys()) {
          QPDFObjectHandle obj = named.getKey(key);
          if (!obj.isStream() || !done.insert(obj.getObjGen()).second) continue;
          QPDFObjectHandle d = obj.getDict();
          const bool form = d.getKey("/Subtype").isNameAndEquals("/Form");
          const bool pattern =
              d.getKey("/PatternType").isInteger() && d.getKey("/PatternType").getIntValue() == 1;
          if (!form && !pattern) continue;
          auto make = [&] {
            QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
            d.replaceKey("/Resources", r);
            return r;
          };
          rewriteStream(pdf, d, obj, d.getKey("/Resources"), colours, spaces, make);
          resourceDicts.push_back(d.getKey("/Resources"));
        }
      }
    }
    // Rewritten streams are compressed for speed: content text deflates
    // nearly as small at the fastest level.
    Pl_Flate::setCompressionLevel(1);
    QPDFObjectHandle id = pdf.getTrailer().getKey("/ID");
    const std::string originalID = id.isArray() ? id.unparse() : "";
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    // The file keeps the identifier the export gave it, or its lack of one:
    // the writer's own would hash the whole file, its date included, so that
    // the same pages exported again would no longer be the same file but for
    // the date. The trailer follows the cross-reference table, so no offset
    // moves.
    {
      const std::size_t trailer = bytes.rfind("trailer");
      const std::size_t at = trailer == std::string::npos ? trailer : bytes.find(" /ID [", trailer);
      const std::size_t end = at == std::string::npos ? at : bytes.find(']', at);
      if (end != std::string::npos)
        bytes.replace(at, end + 1 - at, originalID.empty() ? "" : " /ID " + originalID);
    }
    int error = 0;
    if (!base::writeFileAtomically(path, bytes, &error)) {
      if (why)
        *why = path + ": the file with its print colours cannot be written (errno " +
               std::to_string(error) + ")";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": the print colours cannot be written: " + e.what();
    return false;
  }
}
