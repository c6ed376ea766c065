#pragma once
// A dialog resource written as a table: the dialog's caption, font and size, its groups in the
// order of the design, and in each group its controls with their numbers. BuildControls makes
// the widgets and lays each group out as a form (labels in a column, controls beside them);
// every control's objectName is its number ("1055"), so code and tests find a control by the
// number the design gives it. The controls are made in the order of the table, which is the
// order the focus goes through them.
#include <map>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace dialogkit {

enum class Kind {
  Edit,           // single-line edit
  ReadOnlyEdit,   // edit that shows text but takes no typing
  DisabledEdit,   // greyed edit
  Combo,          // editable drop-down combo box, items unsorted
  DropList,       // drop-down list without an edit field
  Button,         // push button
  DefaultButton,  // push button carrying the default-button style
  Check,          // auto check box
  DisabledCheck,  // greyed auto check box
  Note,           // fixed text, no number
  LogPane,        // multi-line read-only plain-text pane with both scroll bars
};

struct Control {
  int id = 0;           // 0 for a note
  Kind kind = Kind::Note;
  std::string caption;  // text of a button, check box or note
  std::string label;    // fixed text beside the control, empty for none
  std::vector<std::string> items;
  bool sameCell = false;  // beside the previous control in its cell (address bytes, read and write)
  int cells = 1;          // cells of its row that the control's cell takes
};

// Where a group stands in its place of the dialog's grid.
enum class Place {
  Fill,    // takes the whole place, its rows at the top
  Spread,  // takes the whole place, its rows spread evenly over it
  Top,     // keeps its own height, at the top of the place
  Bottom,  // keeps its own height, at the bottom of the place
};

struct Group {
  std::string title;  // group box caption; empty for a plain area without a box
  int row = 0;        // place in the dialog's grid of groups
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;
  int perRow = 1;  // cells per row inside the group
  std::vector<Control> controls;
  Place place = Place::Fill;
};

struct DialogTemplate {
  int resourceId = 0;
  std::string caption;
  int pointSize = 8;
  int widthDlu = 0;  // size in dialog units of the design
  int heightDlu = 0;
  std::vector<Group> groups;
  // The rows of the grid of groups that take the room the dialog has beyond what its groups need.
  std::vector<int> growingRows{};
};

// Builds every control of the template inside dialog, sets its caption, font and size, and
// returns the controls by number. The dialog's own table is what finds a control: a search by
// name would also look into the dialogs that this one owns.
std::map<int, QWidget*> BuildControls(QDialog& dialog, const DialogTemplate& resource);

// The control table's entry for a number, or null.
const Control* FindControl(const DialogTemplate& resource, int id);

}  // namespace dialogkit
