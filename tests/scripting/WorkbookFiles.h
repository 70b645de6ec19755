#pragma once
// Workbooks for tests: archives written part by part with libzip (to say
// exactly what a writer put there, damaged and hostile ones included), and
// workbooks written by openpyxl as a spreadsheet user's tools write them.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace workbook_files {

struct Entry {
  std::string name;
  std::string bytes;
  bool link = false;  // stored as a symbolic link (the bytes are its target)
};

// Writes the archive; true when it was written.
inline bool writeZip(const std::string& path, const std::vector<Entry>& entries) {
  std::remove(path.c_str());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t i =
        src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
    if (e.link)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  return zip_close(z) == 0;
}

// The parts of a minimal workbook around the given sheets (name, sheet XML)
// and optional shared strings and styles parts.
inline std::vector<Entry> workbookParts(
    const std::vector<std::pair<std::string, std::string>>& sheets,
    const std::string& sharedStrings = "", const std::string& styles = "") {
  std::vector<Entry> parts;
  parts.push_back(
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "content-types\"/>"});
  parts.push_back(
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
       "2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string wb =
      "<?xml version=\"1.0\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels +=
        "<Relationship Id=\"rId" + n +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet" +
        n + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i].second});
  }
  wb += "</sheets></workbook>";
  if (!sharedStrings.empty()) {
    rels +=
        "<Relationship Id=\"rIdS\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>";
    parts.push_back({"xl/sharedStrings.xml", sharedStrings});
  }
  if (!styles.empty()) {
    rels +=
        "<Relationship Id=\"rIdY\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>";
    parts.push_back({"xl/styles.xml", styles});
  }
  rels += "</Relationships>";
  parts.push_back({"xl/workbook.xml", wb});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  return parts;
}

// A worksheet part around the given sheetData content (and what follows it).
inline std::string sheetXml(const std::string& data, const std::string& after = "") {
  return "<?xml version=\"1.0\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         data + "</sheetData>" + after + "</worksheet>";
}

// Debian's python3 with openpyxl (the interpreter first on $PATH may lack it).
inline const char* python() { return "/usr/bin/python3"; }

inline bool haveOpenpyxl() {
  std::string cmd = std::string(python()) + " -c 'import openpyxl, PIL' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs the Python program (openpyxl imported as openpyxl, the output folder
// as OUT); true when it exited with 0.
inline bool runOpenpyxl(const std::string& program, const std::string& folder) {
  std::string file = folder + "/make.py";
  std::ofstream(file) << "import sys, datetime, openpyxl\nOUT = sys.argv[1]\n" << program;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(python(), python(), file.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small PNG file of one colour (for pictures placed by openpyxl).
inline std::string pngBytes() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
      0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
      0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// A workbook of one sheet whose column Name has the record Ada, and a
// picture named Photo anchored in Ada's row: the media file xl/media/MEDIA
// with the given bytes, as a spreadsheet places it.
inline std::vector<Entry> onePictureWorkbook(const std::string& media, const std::string& bytes) {
  auto parts = workbookParts({{"S", sheetXml("<row r=\"1\"><c t=\"inlineStr\"><is><t>Name</t>"
                                             "</is></c></row><row r=\"2\"><c t=\"inlineStr\">"
                                             "<is><t>Ada</t></is></c></row>")}});
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  parts.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships><Relationship Id=\"d\" Type=\"" + rel +
                       "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>"});
  parts.push_back({"xl/drawings/drawing1.xml",
                   "<wsDr><oneCellAnchor><from><col>1</col><row>1</row></from><pic><nvPicPr>"
                   "<cNvPr name=\"Photo\"/></nvPicPr><blipFill><blip embed=\"i\"/></blipFill>"
                   "</pic></oneCellAnchor></wsDr>"});
  parts.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                   "<Relationships><Relationship Id=\"i\" Type=\"" + rel +
                       "image\" Target=\"../media/" + media + "\"/></Relationships>"});
  parts.push_back({"xl/media/" + media, bytes});
  return parts;
}

}  // namespace workbook_files
