// The window's controls in tab order: number, kind, text and place in
// dialog units.
#pragma once

#include <span>

enum class ControlKind {
    DropDownCombo,  // editable, its list filled by the program
    Static,
    PushButton,
    InfoEdit,       // disabled single line
    LineEdit,
    DataEdit,       // multi-line, upper case, vertical scroll bar
    ReceiveBox,
    CheckBox,
    GroupBox,
};

struct ControlEntry {
    int id;  // -1 for the labels and group boxes
    ControlKind kind;
    const char *text;
    int x, y, width, height;
    int labelFor = 0;  // a label: the control it names (screen readers read it)
};

// The window's size in dialog units.
constexpr int FORM_WIDTH = 399;
constexpr int FORM_HEIGHT = 342;

std::span<const ControlEntry> FormControls();
