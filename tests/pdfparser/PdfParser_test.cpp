/*
 * Checks the PDF parser at two levels. Streams built in memory go straight to the decoder, which
 * shows what each filter yields, what stays as stored and where the size limit stops it. Small
 * files written to a temporary folder are opened as documents and walked from the catalog or the
 * information dictionary through object handles. The last tests open files that are no PDF,
 * encrypted, oversized or cut short, and look at the error reported or at what can still be read.
 */
#include "pdfparser/PdfParser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "pdf/PdfTestUtil.h"
#include "pdfparser/StreamDecoder.h"

using namespace pdfparser;
using pdftest::makePdf;
using pdftest::streamObj;

namespace {

// The folder is chosen once per process and is not emptied, so a test that reuses a name simply
// overwrites the earlier file.
std::string tempPath(const std::string& name) {
  // One folder per process: the tests may run as parallel processes.
  static auto dir = std::filesystem::current_path() / ("pdfparser-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Builds the raw stream by hand, as if it had been read from a file, so that a filter chain can be
// tested without a document around it.
PdfStreamData decodeWith(std::vector<std::string> filters, std::string bytes,
                         std::vector<PdfRawStream::Params> params = {}) {
  PdfRawStream raw;
  raw.ok = true;
  raw.bytes = std::move(bytes);
  // With no params given, each filter gets a default entry, so both lists have the same length.
  // This must come before the next line, which moves filters away and with it the size used here.
  raw.params = params.empty() ? std::vector<PdfRawStream::Params>(filters.size()) : params;
  raw.filters = std::move(filters);
  return decodeStreamData(std::move(raw));
}

}  // namespace

TEST(StreamDecoder, DecodesEveryStandardFilter) {
  const std::string hello = "Hello, PDF world!";
  // Filters are listed in the order they are undone: the chain case reads hex first and then
  // inflates the result. In the run-length case 0x02 copies the next 3 bytes, 0xfe repeats the
  // next byte 257 - 254 = 3 times and 0x80 ends the data. An odd last hex digit is filled up with
  // 0, so "414>" gives 0x41 0x40, which is "A@".
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    std::string stored;
    std::string expected;
  } cases[] = {
      {"flate", {"FlateDecode"}, pdftest::deflate(hello), hello},
      {"ascii85", {"ASCII85Decode"}, "87cURD_*#-6q/;CDfTZ)+T~>", hello},
      {"ascii85 z", {"ASCII85Decode"}, "z~>", std::string(4, '\0')},
      {"asciihex", {"ASCIIHexDecode"}, "48 65 6c6C 6f>", "Hello"},
      {"asciihex odd", {"AHx"}, "414>", "A@"},
      {"runlength",
       {"RunLengthDecode"},
       std::string("\x02"
                   "abc"
                   "\xfe"
                   "x"
                   "\x80",
                   7),
       "abcxxx"},
      // The LZW example of the PDF reference: 45 45 45 45 45 65 45 45 45 66.
      {"lzw", {"LZWDecode"}, std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9), "-----A---B"},
      {"chain", {"ASCIIHexDecode", "FlateDecode"}, "789c4b4c4a0600024d0127>", "abc"},
      {"no filter", {}, "plain", "plain"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfStreamData d = decodeWith(c.filters, c.stored);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.format, PdfDataFormat::Decoded);
    EXPECT_EQ(d.bytes, c.expected);
  }
}

TEST(StreamDecoder, UndoesPngAndTiffPredictors) {
  // Two rows of 3 one-byte pixels: row 1 with filter Sub, row 2 with Up.
  std::string png = std::string("\x01\x01\x01\x01\x02\x01\x01\x01", 8);
  // Each PNG row starts with a tag byte naming its filter. Sub adds the pixel to the left, so 1 1
  // 1 becomes 1 2 3; Up adds the pixel above, so the second row's 1 1 1 becomes 2 3 4.
  PdfRawStream::Params p;
  p.predictor = 12;
  p.columns = 3;
  PdfStreamData d = decodeWith({"FlateDecode"}, pdftest::deflate(png), {p});
  EXPECT_EQ(d.bytes, std::string("\x01\x02\x03\x02\x03\x04", 6));

  // The TIFF predictor has no tag bytes, so the three stored bytes are one whole row: 5, then 5 +
  // 1 = 6, then 6 + 1 = 7. The column count is still 3 from above.
  p.predictor = 2;
  d = decodeWith({"FlateDecode"}, pdftest::deflate(std::string("\x05\x01\x01", 3)), {p});
  EXPECT_EQ(d.bytes, std::string("\x05\x06\x07", 3));
}

TEST(StreamDecoder, KeepsImageCodecsAndUnknownFiltersAsStored) {
  // The last filter of the chain decides the format. The stored text is not valid Flate data, yet
  // chains that begin with FlateDecode must still report ok and return it unchanged.
  struct Case {
    std::vector<std::string> filters;
    PdfDataFormat format;
  } cases[] = {
      {{"DCTDecode"}, PdfDataFormat::Jpeg},
      // The stored bytes still match the dictionary's filter chain.
      {{"FlateDecode", "DCTDecode"}, PdfDataFormat::Jpeg},
      {{"JPXDecode"}, PdfDataFormat::Jpeg2000},
      {{"CCITTFaxDecode"}, PdfDataFormat::Stored},
      {{"FlateDecode", "JBIG2Decode"}, PdfDataFormat::Stored},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.filters.back());
    PdfStreamData d = decodeWith(c.filters, "stored bytes");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.bytes, "stored bytes");
  }
}

TEST(StreamDecoder, DamagedFlateKeepsStoredBytesOrTheDecodedPart) {
  // Nothing can be decoded from these bytes, so the result falls back to the input and is marked
  // Stored.
  PdfStreamData d = decodeWith({"FlateDecode"}, "not zlib at all");
  EXPECT_EQ(d.format, PdfDataFormat::Stored);
  EXPECT_EQ(d.bytes, "not zlib at all");

  std::string text;
  // The products modulo 10007 jump about without repeating (0, 7919, 5831 and so on), so the text
  // does not shrink to almost nothing and half of its compressed form still holds plenty to
  // decode.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  std::string z = pdftest::deflate(text);
  // The cut removes the end of the stream with its checksum. What was decoded up to there is kept
  // and counts as Decoded; how much that is depends on the decoder, so only emptiness is checked.
  d = decodeWith({"FlateDecode"}, z.substr(0, z.size() / 2));
  EXPECT_EQ(d.format, PdfDataFormat::Decoded);
  EXPECT_FALSE(d.bytes.empty());
}

namespace {

// LZW codes (early change 1) that decode to `count` zero bytes: each new
// code stands for one zero more than the one before, and once the table is
// full its last entry (3839 zeros) repeats; the last code takes what is left.
std::string lzwZeros(size_t count) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  // Codes 0 to 255 are the single bytes, 256 clears the table and 257 ends the data, which makes
  // 258 the first free entry.
  size_t table = 258;  // the decoder's entries before the next code
  auto put = [&](int code) {
    const size_t next = table + 1;
    // Early change widens the codes one entry sooner than needed: with 510 entries a code still
    // takes 9 bits, with 511 it takes 10. Twelve bits is the limit.
    const int length = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
    buffer = (buffer << length) | static_cast<uint32_t>(code);
    bits += length;
    // Whole bytes leave from the high end, so at most 7 bits wait for the next code. Older bits
    // shifted out of the 32-bit buffer have been written already.
    while (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  };
  size_t made = 0;
  bool first = true;
  while (made < count) {
    // For count = 10 the codes are 0, 258, 259 and 260, standing for 1 + 2 + 3 + 4 zeros. Each
    // code after the first names the entry the decoder is just about to add, which LZW allows: it
    // means the previous string plus its own first byte.
    const size_t left = count - made;
    // Code c >= 258 stands for c - 256 zeros; code 0 for one.
    size_t zeros = first ? 1 : std::min<size_t>(table, 4095) - 256;
    if (zeros > left) zeros = left;
    // A single zero has to go out as code 0, since 1 + 256 would be 257, the end-of-data code.
    // This matters when exactly one zero is left at the end.
    put(zeros == 1 ? 0 : static_cast<int>(zeros + 256));
    made += zeros;
    // The decoder adds an entry for each code except the first, which has no predecessor, and
    // stops at 4096 entries. The count here must keep step, or the code widths would no longer
    // agree.
    if (!first && table < 4096) ++table;
    first = false;
  }
  put(257);  // end of data
  // The last code rarely ends on a byte boundary; its remaining bits move to the high end and
  // zeros fill the rest.
  if (bits > 0) out.push_back(static_cast<char>((buffer << (8 - bits)) & 0xff));
  return out;
}

}  // namespace

TEST(StreamDecoder, RefusesDataThatDecodesBeyondTheLimit) {
  // A small limit stands for the real one (the program's tests meet that).
  const size_t limit = 1 << 20;
  // RunLength: 0x81 0x00 gives 128 zeros; ASCII85: "z" gives four.
  std::string runs;
  // A length byte of 0x81 means 257 - 129 = 128 copies, so 8193 pairs give 1048704 zeros, 128
  // beyond the limit. The explicit length 2 keeps the zero byte in the string.
  for (size_t i = 0; i < limit / 128 + 1; ++i) runs += std::string("\x81\x00", 2);
  // In the chained cases the first filter's output stays within the limit and the last one breaks
  // it. For ASCII85, 262145 letters "z" come out of Flate and then grow to 1048580 bytes, so the
  // limit has to hold at every stage and not just the first.
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    std::string stored;
    bool refused;
  } cases[] = {
      {"flate at the limit", {"FlateDecode"}, pdftest::deflatedRepeats(limit), false},
      {"flate one byte beyond", {"FlateDecode"}, pdftest::deflatedRepeats(limit + 1), true},
      {"flate of flate",
       {"FlateDecode", "FlateDecode"},
       pdftest::deflate(pdftest::deflatedRepeats(limit * 64)),
       true},
      {"lzw at the limit", {"LZWDecode"}, lzwZeros(limit), false},
      {"lzw beyond", {"LZWDecode"}, lzwZeros(limit + 1), true},
      {"ascii85 after flate",
       {"FlateDecode", "ASCII85Decode"},
       pdftest::deflatedRepeats(limit / 4 + 1, 'z'),
       true},
      {"runlength after flate", {"FlateDecode", "RunLengthDecode"}, pdftest::deflate(runs), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.stored.size(), limit / 64);  // small inputs all
    PdfRawStream::Params none;
    bool tooLarge = false;
    std::string out;
    std::vector<PdfRawStream::Params> params(c.filters.size(), none);
    // Refused data is reported as Stored, as damaged data may be, so tooLarge is what tells the
    // two apart.
    EXPECT_EQ(decodeFilters(c.filters, params, c.stored, &out, &tooLarge, limit),
              c.refused ? PdfDataFormat::Stored : PdfDataFormat::Decoded);
    EXPECT_EQ(tooLarge, c.refused);
    // A refusal leaves no partial output behind. The search for a nonzero byte below also holds
    // for an empty string, so it needs no case of its own.
    EXPECT_EQ(out.size(), c.refused ? 0 : limit);
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
  }
  // The test for keeping stored Flate data whole stops at the limit too.
  EXPECT_TRUE(flateIsWhole(pdftest::deflatedRepeats(limit), limit));
  EXPECT_FALSE(flateIsWhole(pdftest::deflatedRepeats(limit + 1), limit));
}

class PdfDocumentTest : public ::testing::Test {
 protected:
  // Objects are numbered in list order: 1 is the catalog, 2 the page tree, 3 the resources and 6
  // the content stream that pages 4 and 5 share, and 7 the information dictionary. The sharing
  // lets tests compare handles reached by different paths.
  std::string sharedResourcesFile() {
    std::string path = tempPath("shared.pdf");
    pdftest::writeFile(
        path, makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
                       "<< /Font << >> /ProcSet [/PDF] >>",
                       "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /MediaBox [0 0 10 10] "
                       "/Contents 6 0 R >>",
                       "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /MediaBox [0 0 10 10] "
                       "/Contents 6 0 R >>",
                       streamObj("/Filter /FlateDecode", pdftest::deflate("0 0 5 5 re f")),
                       "<< /Title (A \\(title\\)) /Ratio 0.5 /Flag true /N#20x /Sp >>"},
                      1, 7));
    return path;
  }
};

TEST_F(PdfDocumentTest, HandsOutOneHandlePerIndirectObject) {
  auto doc = PdfDocument::open(sharedResourcesFile());
  ASSERT_TRUE(doc);
  PdfObjectRef pages = pdfDictionaryGetObject(doc->catalog(), "Pages");
  PdfObjectRef kids = pdfDictionaryGetObject(pages, "Kids");
  ASSERT_EQ(pdfArrayGetCount(kids), 2u);
  // Handles are compared as pointers: asking again for the same element, or reaching an object
  // through another page or back through Parent, must give the same one.
  PdfObjectRef p1 = pdfArrayGetObject(kids, 0), p2 = pdfArrayGetObject(kids, 1);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(pdfArrayGetObject(kids, 0), p1);
  EXPECT_EQ(pdfDictionaryGetObject(p1, "Resources"), pdfDictionaryGetObject(p2, "Resources"));
  EXPECT_EQ(pdfDictionaryGetObject(p1, "Parent"), pages);
  // Direct objects get handles of their own.
  EXPECT_NE(pdfDictionaryGetObject(p1, "MediaBox"), pdfDictionaryGetObject(p1, "MediaBox"));
  EXPECT_EQ(pdfObjectGetType(pdfDictionaryGetObject(p1, "Contents")), PdfObjectType::Stream);
  // An index past the end gives null, not an error.
  EXPECT_EQ(pdfArrayGetObject(kids, 2), nullptr);
}

TEST_F(PdfDocumentTest, ReferencesToNegativeObjectNumbersAreLeftOut) {
  std::string path = tempPath("negative.pdf");
  pdftest::writeFile(path, makePdf({"<< /Type /Catalog /Pages 2 0 R /Odd [-3 0 R 2 0 R -1 -2 R] "
                                    "/Neg -7 0 R >>",
                                    "<< /Type /Pages /Kids [] /Count 0 >>"}));
  auto doc = PdfDocument::open(path);
  ASSERT_TRUE(doc);
  PdfObjectRef odd = pdfDictionaryGetObject(doc->catalog(), "Odd");
  // A reference with a negative number still takes its place in the array, so the valid one stays
  // at index 1 and the other two read as null.
  ASSERT_EQ(pdfArrayGetCount(odd), 3u);
  EXPECT_EQ(pdfArrayGetObject(odd, 0), nullptr);
  EXPECT_EQ(pdfArrayGetObject(odd, 1), pdfDictionaryGetObject(doc->catalog(), "Pages"));
  EXPECT_EQ(pdfArrayGetObject(odd, 2), nullptr);
  EXPECT_EQ(pdfDictionaryGetObject(doc->catalog(), "Neg"), nullptr);
}

TEST_F(PdfDocumentTest, ReadsValuesOfEveryType) {
  auto doc = PdfDocument::open(sharedResourcesFile());
  ASSERT_TRUE(doc);
  PdfObjectRef info = doc->info();
  ASSERT_TRUE(info);
  std::vector<std::pair<std::string, PdfObjectType>> entries;
  pdfDictionaryApply(info, [&](const char* key, PdfObjectRef v) {
    entries.emplace_back(key, pdfObjectGetType(v));
  });
  // The order is part of the check: keys arrive sorted, not as written in the file, and #20 in a
  // name has become a space.
  std::vector<std::pair<std::string, PdfObjectType>> expected = {{"Flag", PdfObjectType::Boolean},
                                                                 {"N x", PdfObjectType::Name},
                                                                 {"Ratio", PdfObjectType::Real},
                                                                 {"Title", PdfObjectType::String}};
  EXPECT_EQ(entries, expected);
  std::string s;
  EXPECT_TRUE(pdfObjectGetString(pdfDictionaryGetObject(info, "Title"), &s));
  EXPECT_EQ(s, "A (title)");
  EXPECT_TRUE(pdfObjectGetName(pdfDictionaryGetObject(info, "N x"), &s));
  EXPECT_EQ(s, "Sp");
  double d = 0;
  EXPECT_TRUE(pdfObjectGetReal(pdfDictionaryGetObject(info, "Ratio"), &d));
  EXPECT_EQ(d, 0.5);
  int64_t i = 0;
  // A real number is not cut down to an integer; the call reports failure instead. A null handle
  // fails in the same way below.
  EXPECT_FALSE(pdfObjectGetInteger(pdfDictionaryGetObject(info, "Ratio"), &i));
  EXPECT_FALSE(pdfObjectGetString(nullptr, &s));
}

TEST_F(PdfDocumentTest, StreamBytesReadOnOneThreadDecodeOnMany) {
  auto doc = PdfDocument::open(sharedResourcesFile());
  ASSERT_TRUE(doc);
  PdfObjectRef page = pdfArrayGetObject(
      pdfDictionaryGetObject(pdfDictionaryGetObject(doc->catalog(), "Pages"), "Kids"), 0);
  PdfObjectRef contents = pdfDictionaryGetObject(page, "Contents");
  // The vector gets its full size before any thread starts, because each thread writes through a
  // reference to its own element and growth would move them.
  std::vector<PdfStreamData> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // Reading from the document stays on this thread. Each worker gets its own copy of the raw
    // bytes, as raw ends with the loop pass while the thread may still be running.
    PdfRawStream raw = rawStreamData(contents);
    threads.emplace_back([&r, raw] { r = decodeStreamData(raw); });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r.bytes, "0 0 5 5 re f");
}

TEST(PdfDocumentOpen, ReportsWhyAFileDoesNotOpen) {
  std::string text = tempPath("text.pdf");
  pdftest::writeFile(text, "just some text, no PDF here\n");
  PdfOpenError e = PdfOpenError::None;
  std::string detail;
  EXPECT_FALSE(PdfDocument::open(text, &e, &detail));
  EXPECT_EQ(e, PdfOpenError::Damaged);
  EXPECT_FALSE(detail.empty());
  // The detail argument is optional and left out here; the error code alone tells a missing file
  // from a damaged one.
  EXPECT_FALSE(PdfDocument::open(tempPath("missing.pdf"), &e));
  EXPECT_EQ(e, PdfOpenError::NotFound);

  std::string plain = tempPath("plain.pdf"), locked = tempPath("locked.pdf"),
              open = tempPath("open.pdf");
  pdftest::writeFile(plain, pdftest::simplePdf(2));
  ASSERT_EQ(pdftest::run("qpdf --encrypt user owner 256 -- " + plain + " " + locked).status, 0);
  // No password is passed to open, so a file that needs one is refused with an error of its own.
  EXPECT_FALSE(PdfDocument::open(locked, &e));
  EXPECT_EQ(e, PdfOpenError::Password);

  // An empty user password opens the file, decrypted.
  ASSERT_EQ(pdftest::run("qpdf --encrypt '' owner 256 -- " + plain + " " + open).status, 0);
  auto doc = PdfDocument::open(open, &e);
  ASSERT_TRUE(doc);
  PdfObjectRef page = pdfArrayGetObject(
      pdfDictionaryGetObject(pdfDictionaryGetObject(doc->catalog(), "Pages"), "Kids"), 1);
  EXPECT_EQ(streamData(pdfDictionaryGetObject(page, "Contents")).bytes,
            "BT /F1 12 Tf 20 50 Td (Page 2) Tj ET");
}

TEST(PdfDocumentOpen, RefusesAnObjectStreamThatDecodesBeyondTheLimit) {
  // The parser library would decode the whole object stream to read the
  // page kept in it: 256 MiB and one byte from about 260 KB.
  const std::string path = tempPath("objstm.pdf");
  // The padding alone is as long as the limit, so the page object in front of it takes the decoded
  // stream past it.
  pdftest::writeFile(path, pdftest::pdfWithObjectStream(kMaxDecodedStreamBytes));
  PdfOpenError e = PdfOpenError::None;
  std::string detail;
  EXPECT_FALSE(PdfDocument::open(path, &e, &detail));
  EXPECT_EQ(e, PdfOpenError::TooLarge);
  EXPECT_EQ(detail, path + ": object 4 decodes to more than 256 MiB (the limit per stream)");

  // The same layout with little padding has to open, which shows that the refusal came from the
  // size and not from the object stream or the cross-reference stream.
  pdftest::writeFile(path, pdftest::pdfWithObjectStream(1000));
  auto doc = PdfDocument::open(path, &e);
  ASSERT_TRUE(doc) << detail;
  PdfObjectRef kids =
      pdfDictionaryGetObject(pdfDictionaryGetObject(doc->catalog(), "Pages"), "Kids");
  std::string type;
  EXPECT_TRUE(pdfObjectGetName(pdfDictionaryGetObject(pdfArrayGetObject(kids, 0), "Type"), &type));
  EXPECT_EQ(type, "Page");
}

TEST(PdfDocumentOpen, TruncatedFilesOpenRepairedOrNotAtAll) {
  std::string whole = pdftest::simplePdf(3);
  // The first cut loses startxref and the end of the trailer, the second the whole cross-reference
  // table, and 20 bytes stop inside the first object's "obj" line.
  for (size_t cut : {whole.size() - 30, whole.size() / 2, size_t{20}}) {
    SCOPED_TRACE(cut);
    std::string path = tempPath("cut.pdf");
    pdftest::writeFile(path, whole.substr(0, cut));
    auto doc = PdfDocument::open(path);
    // Either outcome is accepted, so nothing is expected of the result: the test passes if opening
    // and a first lookup get through without a crash or an exception.
    if (doc && doc->catalog()) pdfDictionaryGetObject(doc->catalog(), "Pages");
  }
}
