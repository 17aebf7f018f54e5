#pragma once

#include "FormSource.h"

#include <cstdint>
#include <vector>

namespace vgl {
class Form;
}

// Turns a parsed form source into a form of the GUI library's controls, and
// that form into the bytes of its FRM resource (through Form::write).
//
// Properties, by the control kinds that take them (the values in brackets
// are optional, "flag" is on/off):
//   form:          size W H; background none | solid COLOUR | frame PICTURE | nine-part PICTURE
//   every control: layer N; anchor N; transparent flag; subkind "NAME"
//   looks (Label, Switch, ButtonMenu, ValueEdit, TextEdit; List with the
//   prefixes header- and cell-): font ID; align start|centre|end start|centre|end;
//   margins LEFT TOP RIGHT BOTTOM; background as for the form
//   Label, Switch, TextEdit: text "TEXT"
//   Switch:        picture ID; state N; toggles flag; mode click|hold|repeat|
//                  every-button-event|on-release|link; repeat DELAY INTERVAL; url "ADDRESS";
//                  flags [hover] [pressed] [disabled] [left-button-only] [double-click-presses]
//   ButtonMenu:    as Switch, and item "TEXT" VALUE; separator; show-selection flag
//   Selector:      handle ID; background; minimum F; maximum F; default F; steps N;
//                  frame-mode flag; vertical flag; keys flag; disabled-frame flag;
//                  drag-mode relative|absolute|rotary; sensitivity F; fine-factor F; inset N;
//                  rotary-offset X Y; endless flag; reset-mode N
//   ValueEdit:     minimum F; maximum F; format "PRINTF"; type real|integer|note|channel;
//                  drag-mode none|linear|logarithmic; drag-sensitivity F; keys flag;
//                  click-to-edit flag; blank-zero flag
//   LevelMonitor:  picture ID; full-scale N
//   ShadeArea:     colour COLOUR
//   Scope:         colour COLOUR; second-colour COLOUR; draw-mode curve|bars|bars-and-curve|
//                  centred-bars-and-curve; background
//   List:          selection-mode none|single|multiple; sortable flag; grid-lines flag;
//                  highlight-first flag; icon-pictures ID ID; select-colour COLOUR;
//                  mark-colour COLOUR; band-colour COLOUR; grid-colour COLOUR
//   Tree View:     font ID; icon-picture ID; multi-select flag; colours SELECTION MARK; indent PIXELS
//   List, Tree View: scroll-colours BACKGROUND FRAME
//   SubForm:       form-id ID; form-kind "NAME"
//   Generic:       a control of the program's own kind, named by its subkind
//                  (required), whose record is the plain control's
namespace formsource {

constexpr const char* kGenericKind = "Generic";

// Registers the library's control kinds (once) so that forms can be built
// and read back.
void registerFormKinds();

// Fills form (unbound, without resources) from the source. False, with the
// line and reason, for an unknown kind or property or a bad value.
bool buildForm(const FormSource& source, vgl::Form& form, SourceError& error);

// Parses, builds and writes; the written bytes are read back and written
// again to check they hold the whole form. False with the error.
bool compileFormSource(std::string_view text, std::vector<uint8_t>& frm, int32_t& frmId, SourceError& error);

} // namespace formsource
