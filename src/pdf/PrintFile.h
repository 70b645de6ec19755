#pragma once
// A print file for a print shop, made from an exported PDF in place: the
// page boxes (TrimBox, BleedBox), crop and registration marks on every
// separation, and for PDF/X-4 the output intent with its ICC profile, the
// XMP metadata with the conformance, the trapped key, a document ID, PDF
// 1.6 and transparency blended in CMYK; RGB pictures optionally converted
// to the output intent's CMYK.
//
// May call: qpdf (reading and writing the file), littleCMS (the picture
// conversion and the profile's description), the atomic file writer.

#include <optional>
#include <string>
#include <vector>

struct PrintFileOptions {
  bool wanted = false;  // whether the style asks for a print file at all
  // Every page's media box reaches this far (points) beyond its trimmed
  // page on every side; the bleed is the part of it next to the trim.
  double mediaMargin = 0;
  double bleed = 0;
  bool cropMarks = false;
  bool registrationMarks = false;
  double markLength = 0;  // points
  double markOffset = 0;  // points, from the bleed edge
  double markWeight = 0.25;
  bool pdfx4 = false;
  std::string profilePath;                // the output intent's CMYK profile (an existing file)
  std::string outputCondition;            // empty: the profile's description
  std::string outputConditionIdentifier;  // empty: "Custom"
  bool convertPictures = false;           // needs profilePath
  bool relativeColorimetric = false;      // else perceptual
};

// The ICC profile a style names: an absolute path as it is; a relative one
// from `baseFolder` when such a file is there, else by its name in the
// system's colour profile folders ($XDG_DATA_DIRS, else /usr/local/share
// and /usr/share, each with color/icc and its subfolders one level down).
// An empty name gives the default CMYK profile. None when nothing is found.
std::optional<std::string> findColourProfile(const std::string& name,
                                             const std::string& baseFolder);
// The default CMYK profile's file name, looked for as above.
constexpr const char* kDefaultCMYKProfile = "default_cmyk.icc";

// What kind of colour a profile describes ("CMYK", "RGB ", ...); empty for
// a file that is no ICC profile.
std::string profileColourSpace(const std::string& path);

// Makes the PDF at path a print file as options say and writes it back
// atomically (the old file stays when anything fails). False with why set
// when the file cannot be read, the profile cannot be used or the file
// cannot be written.
bool finishPrintFile(const std::string& path, const PrintFileOptions& options,
                     std::string* why = nullptr);

// The RGB image of 8-bit samples (3 per pixel) converted from sRGB to the
// CMYK profile, 4 samples per pixel; empty when the profile cannot be used.
std::string convertRGBToCMYK(const std::string& rgb, const std::string& profilePath,
                             bool relativeColorimetric);
