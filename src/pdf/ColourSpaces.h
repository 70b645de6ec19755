#pragma once
// The print colours of a layout in PDF, and the rewrite that gives an
// exported file its colours back. The host's PDF export draws every colour
// in RGB; a colour that is not RGB is drawn in an RGB no other colour of its
// list reaches at any shade (the host's drawn RGB), so that a drawn
// `r g b rg` (or `RG`) tells exactly which colour and shade it was. The
// rewrite turns each such operator of the page contents, form XObjects and
// tiling patterns into the colour's own space: process colours as
// DeviceCMYK (`c m y k k`), spot colours and the registration colour as a
// Separation colour space with a type 2 tint transform to their CMYK or Lab
// alternate (`/Name cs t scn`), tints as tints of the same space. Pictures
// and every other byte of the content stay as they are.
//
// May call: qpdf (tokenizer, reader and writer; its exceptions end here),
// the byte-level reader (PDFFileReader.h), zlib, base (atomic and appending
// file writing), the C++ library.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One colour of a layout that prints in its own space.
struct PrintColour {
  enum class Space { kDeviceCMYK, kSeparation };
  Space space = Space::kDeviceCMYK;
  std::array<double, 3> drawnRGB{0, 0, 0};  // 0..1: what the host draws at full shade
  std::array<double, 4> cmyk{0, 0, 0, 0};   // 0..1: the process values, or the CMYK alternate
  std::string separation;                   // the ink (kSeparation); "All" prints on every plate
  bool labAlternate = false;                // kSeparation: the alternate is lab, not cmyk
  std::array<double, 3> lab{0, 0, 0};       // L 0..100, a and b -128..127
};

// The colour space as PDF text: "/DeviceCMYK", or the Separation array
// "[/Separation /Name /DeviceCMYK << /FunctionType 2 ... >>]" (the name
// written with #xx escapes where PDF asks for them).
std::string pdfColourSpace(const PrintColour& colour);
// The components at tint (0..1, the host's shade) as PDF numbers separated
// by spaces: four for DeviceCMYK (the process values times the tint), one
// for a separation (the tint).
std::string pdfColourComponents(const PrintColour& colour, double tint);

// The colour and tint a drawn RGB (0..1 each) was drawn from: the colour
// whose tints pass closest to it, within the precision the export writes
// colours in. None when no colour's tint is that RGB (it was an RGB colour).
struct ColourMatch {
  std::size_t index = 0;  // into the colour list
  double tint = 1;        // 0..1
};
std::optional<ColourMatch> matchDrawnRGB(const std::vector<PrintColour>& colours, double red,
                                         double green, double blue);

// The content stream with every `r g b rg` and `r g b RG` of a print colour
// rewritten; `used` gets the indices of the separations it now names (as
// /BrevoraSep<index>, to be put in its resources). None when nothing in it
// changed, or when it does not tokenize (it is then left as it is).
std::optional<std::string> rewriteContentColours(std::string_view content,
                                                 const std::vector<PrintColour>& colours,
                                                 std::vector<std::size_t>* used);
// The resource name a separation's colour space gets in rewritten content.
std::string separationResourceName(std::size_t index);

// Rewrites the PDF file at path in place (atomically): every page's
// contents, form XObject and tiling pattern, with the separations put in
// the resources they are named from. With no colours, or nothing to
// rewrite, the file is not touched. False (why says what failed) when the
// file cannot be read or written; the file is then as it was.
bool rewriteFileColours(const std::string& path, const std::vector<PrintColour>& colours,
                        std::string* why = nullptr);

// The fast way of rewriteFileColours for the plain shape the export writes
// (PDFFileReader, plainPageTree, one Flate content stream a page, no form
// XObjects or patterns): the changes as an update appended to the file, the
// old content streams left unreferenced in it. False when the file is not of
// that shape (nothing changed); true otherwise, with *failed set when the
// update could not be appended (the file is then cut back as it was).
bool appendColourUpdate(const std::string& path, const std::vector<PrintColour>& colours,
                        bool* failed, std::string* why = nullptr);
