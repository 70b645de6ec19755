#pragma once
// The page editor of brevora serve: the layout of a page as the editor shows
// it (JSON), and the edits a person makes, each carried out with the host's
// own requests as one undo step. Main thread only; the serve routes read
// the request, this code knows nothing of HTTP.
//
// Lengths are points; box bounds are measured from the top left corner of
// the box's page. Boxes are named by their id (xt::boxLocalId).

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/Adapter.h"

namespace app {

class AllowedFolders;
class HostSession;

// The fields of an edit request (form fields by name).
using EditFields = std::map<std::string, std::string>;

// What the editor marks on boxes: the ids of boxes whose text does not fit
// and of picture boxes whose picture cannot be drawn.
struct BoxMarks {
  std::set<std::int32_t> overset;
  std::set<std::int32_t> missingPicture;
};

// The marks of the layout as it is (the template).
BoxMarks templateMarks(DocRef doc);

// What the layout's JSON shows beside the host's model.
struct EditView {
  std::vector<std::string> columns;  // the data's columns, as the palette lists them
  std::string unit = "mm";           // the person's unit preference
  std::string margins;               // the margin guides' preference (editorMargins)
  std::string projectFolder;         // picture paths inside it are shown relative to it
  long long record = 0;              // the record the marks are for; 0 the template
  BoxMarks marks;
};

// The page's layout: size, page count, the boxes in stacking order with
// their text, pictures and marks, undo state, colours, style sheets and
// columns; the object's fields without the braces, so an edit's answer can
// put its own first.
std::string layoutFields(DocRef doc, int page, const EditView& view);

// The result of an edit: the HTTP status (200, 400 a bad request, 409 an
// edit the host refused), the page the answer is for, the error and the
// boxes the edit made.
struct EditResult {
  int status = 200;
  std::string error;
  int page = 1;
  std::vector<std::int32_t> made;
};

// Carries out the edit named by fields["op"] (docs/serve-editor.md lists
// them) as one undo step; nothing changes when it fails. save writes the
// project through the session. folders limit the files picture.set and
// layout.artwork may name (relative paths are taken from projectFolder).
EditResult applyEdit(HostSession& session, const EditFields& fields, const EditView& view,
                     const AllowedFolders& folders);

// The unit names the editor knows: mm, cm, in, pt.
bool isEditorUnit(const std::string& unit);

// The margin guides of the editor, "TOP,LEFT,BOTTOM,RIGHT" in points (each
// 0..16000, a layout's largest page), as the preferences keep them; "" for none. False for
// any other text.
bool parseEditorMargins(const std::string& text, std::array<double, 4>& margins);

// The font families fontconfig has, sorted, each once.
std::vector<std::string> fontFamilies();

}  // namespace app
