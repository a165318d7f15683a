// Resources of the caption overlay library: the property page's dialog
// (101) and title (102).

#include "KRCEA708DecoderProp.h"

namespace {

// Lays out the settings page of the caption filter as static data, with no code that runs here. A
// few shared window styles are combined into a table of controls, and the dialog resource points
// at that table and takes its length from it. Position and size are given in dialog units, so the
// layout scales with the dialog font. The order of the rows matters, because a dialog moves the
// keyboard focus through its controls in the order they are created.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
// ES_NUMBER restricts typing to digits but checks no range, so the limits printed beside the
// fields have to be enforced by whoever reads the text.
constexpr DWORD kDigits = kEdit | ES_NUMBER;
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST;
constexpr DWORD kCheck = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

// The two channel lists IDC_CC608_FIELD1 and IDC_CC608_FIELD2 occupy the same rectangle, so they
// are meant to be seen one at a time. The height of a COMBOBOX row includes its dropped-down list.
// Rows with id 0xFFFF are captions that need no id of their own.
const ZQ_DLGITEM kItems[] = {
    {IDC_FONT_FILE_LABEL, "STATIC", u"Font File", kLabel, 10, 10, 60, 10},
    {IDC_FONT_FILE, "EDIT", u"", kEdit | ES_READONLY, 10, 22, 200, 14},
    {IDC_FONT_OPEN, "BUTTON", u"Open", kButton, 215, 22, 45, 14},
    {IDC_FONT_SIZE_LABEL, "STATIC", u"Font Size", kLabel, 10, 44, 50, 10},
    {IDC_FONT_SIZE, "EDIT", u"", kDigits, 65, 42, 40, 14},
    {IDC_FONT_SIZE_RANGE, "STATIC", u"50-100%", kLabel, 110, 44, 50, 10},
    {IDC_WIDTH_LABEL, "STATIC", u"Width:", kLabel, 10, 66, 40, 10},
    {IDC_WIDTH, "EDIT", u"", kDigits, 65, 64, 40, 14},
    {IDC_WIDTH_RANGE, "STATIC", u"160-1920", kLabel, 110, 66, 50, 10},
    {IDC_HEIGHT_LABEL, "STATIC", u"Height:", kLabel, 10, 86, 40, 10},
    {IDC_HEIGHT, "EDIT", u"", kDigits, 65, 84, 40, 14},
    {IDC_HEIGHT_RANGE, "STATIC", u"90-1080", kLabel, 110, 86, 50, 10},
    {IDC_CC608_LABEL, "STATIC", u"CC608", kLabel, 10, 110, 40, 10},
    {IDC_CC608_FIELD, "COMBOBOX", u"", kList, 65, 108, 60, 60},
    {IDC_CC608_FIELD1, "COMBOBOX", u"", kList, 135, 108, 50, 40},
    {IDC_CC608_FIELD2, "COMBOBOX", u"", kList, 135, 108, 50, 40},
    {0xFFFF, "STATIC", u"Set Background Color", kLabel, 10, 136, 100, 10},
    {IDC_BACKGROUND_MODE, "COMBOBOX", u"", kList, 115, 134, 60, 40},
    {IDC_BACKGROUND_R_LABEL, "STATIC", u"R:", kLabel, 10, 156, 12, 10},
    {IDC_BACKGROUND_R, "EDIT", u"", kDigits, 24, 154, 30, 14},
    {IDC_BACKGROUND_G_LABEL, "STATIC", u"G:", kLabel, 70, 156, 12, 10},
    {IDC_BACKGROUND_G, "EDIT", u"", kDigits, 84, 154, 30, 14},
    {IDC_BACKGROUND_B_LABEL, "STATIC", u"B:", kLabel, 130, 156, 12, 10},
    {IDC_BACKGROUND_B, "EDIT", u"", kDigits, 144, 154, 30, 14},
    {IDC_BACKGROUND_A_LABEL, "STATIC", u"A:", kLabel, 190, 156, 12, 10},
    {IDC_BACKGROUND_A, "EDIT", u"", kDigits, 204, 154, 30, 14},
    {0xFFFF, "STATIC", u"Set Font Color", kLabel, 10, 182, 100, 10},
    {IDC_FONT_COLOR_MODE, "COMBOBOX", u"", kList, 115, 180, 60, 40},
    {IDC_FONT_R_LABEL, "STATIC", u"R:", kLabel, 10, 202, 12, 10},
    {IDC_FONT_R, "EDIT", u"", kDigits, 24, 200, 30, 14},
    {IDC_FONT_G_LABEL, "STATIC", u"G:", kLabel, 70, 202, 12, 10},
    {IDC_FONT_G, "EDIT", u"", kDigits, 84, 200, 30, 14},
    {IDC_FONT_B_LABEL, "STATIC", u"B:", kLabel, 130, 202, 12, 10},
    {IDC_FONT_B, "EDIT", u"", kDigits, 144, 200, 30, 14},
    {IDC_FONT_A_LABEL, "STATIC", u"A:", kLabel, 190, 202, 12, 10},
    {IDC_FONT_A, "EDIT", u"", kDigits, 204, 200, 30, 14},
    {IDC_SHOW_708, "BUTTON", u"Show 708", kCheck, 10, 230, 60, 12},
    {IDC_SHOW_608, "BUTTON", u"Show 608", kCheck, 80, 230, 60, 12},
};

}  // namespace

// The count is computed from the table, so a new row needs no second edit. The rows reach 260
// units across and 242 down, inside the 271 by 336 page.
ZQ_DIALOG_RESOURCE(101) = {WS_CHILD, u"MS Shell Dlg", 8, 271, 336, (WORD)(sizeof(kItems) / sizeof(kItems[0])), kItems};
ZQ_STRING_RESOURCE(102) = u"CC708DecoderSet";
