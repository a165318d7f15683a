// The property page of the caption overlay filter.

#include "KRCEA708DecoderProp.h"

#include <cstring>
#include <new>

namespace {

// Connects a settings dialog to the caption filter through IIDecoderSet. OnConnect reads the
// filter's settings into both m_current, the values in use, and m_pending, the values being
// edited; OnActivate then fills the controls from m_current. Control messages change m_pending
// alone, and a difference from m_current marks the page dirty. OnApplyChanges sends the
// differences to the filter, copying accepted values into m_current and putting refused ones back.
// m_initialised keeps the page from being marked dirty while its controls are being filled.
const WCHAR kDefaultFont[] = u"Default";

// The order R, G, B, A is also the order of Colour::rgba and of the label tables, so one index
// selects the edit, its label and its value.
const int kBackgroundEdits[] = {IDC_BACKGROUND_R, IDC_BACKGROUND_G, IDC_BACKGROUND_B, IDC_BACKGROUND_A};
const int kBackgroundLabels[] = {IDC_BACKGROUND_R_LABEL, IDC_BACKGROUND_G_LABEL, IDC_BACKGROUND_B_LABEL,
                                 IDC_BACKGROUND_A_LABEL};
const int kFontEdits[] = {IDC_FONT_R, IDC_FONT_G, IDC_FONT_B, IDC_FONT_A};
const int kFontLabels[] = {IDC_FONT_R_LABEL, IDC_FONT_G_LABEL, IDC_FONT_B_LABEL, IDC_FONT_A_LABEL};

// The comparison is exact, so two spellings of one file's path count as different paths.
bool SamePath(const WCHAR* a, const WCHAR* b) { return zq_wcscmp(a, b) == 0; }

// The index of a colour edit in its group, or -1.
int ColourIndex(const int (&edits)[4], int id) {
  for (int i = 0; i < 4; ++i)
    if (edits[i] == id) return i;
  return -1;
}

}  // namespace

CUnknown* KRCEA708DecoderProp::CreateInstance(LPUNKNOWN owner, HRESULT* result) {
  // The non-throwing form returns null when memory runs out, which is reported through result. On
  // success result is left untouched, so a caller must set it beforehand.
  auto* page = new (std::nothrow) KRCEA708DecoderProp(owner);
  if (!page && result) *result = E_OUTOFMEMORY;
  return page;
}

KRCEA708DecoderProp::KRCEA708DecoderProp(LPUNKNOWN owner)
    : CBasePropertyPage("Special Effects Property Page", owner, IDD_CC708DECODER_PROP, IDS_CC708DECODER_TITLE),
      m_pDecoderSet(nullptr),
      m_initialised(false) {}

KRCEA708DecoderProp::~KRCEA708DecoderProp() {
  // Covers a page destroyed without OnDisconnect. That method clears the pointer, so the reference
  // is not released twice.
  if (m_pDecoderSet) m_pDecoderSet->Release();
}

HRESULT KRCEA708DecoderProp::OnConnect(IUnknown* object) {
  if (!object) return E_POINTER;
  ASSERT(m_pDecoderSet == NULL);
  if (m_pDecoderSet) {
    // A second connect replaces the first filter rather than leaking it.
    m_pDecoderSet->Release();
    m_pDecoderSet = nullptr;
  }
  IIDecoderSet* set = nullptr;
  // A successful query adds a reference. The page owns it from here until OnDisconnect, a new
  // connect or the destructor releases it.
  if (FAILED(object->QueryInterface(IID_IIDecoderSet, (void**)&set))) return E_NOINTERFACE;
  if (!set) return E_FAIL;
  m_pDecoderSet = set;

  Settings s;
  set->GetFontPath(s.path);
  // Forces an end to the string, because the path is later compared and copied as a terminated
  // one.
  s.path[255] = 0;
  set->GetFontSize(&s.fontSize);
  set->GetOutputSize(&s.width, &s.height);
  set->GetCC608Channel(&s.field, s.channels);
  set->GetBackgroundColor(&s.background.custom, &s.background.rgba[0], &s.background.rgba[1], &s.background.rgba[2],
                          &s.background.rgba[3]);
  set->GetFontColor(&s.font.custom, &s.font.rgba[0], &s.font.rgba[1], &s.font.rgba[2], &s.font.rgba[3]);
  set->GetDecodeType(&s.show608, &s.show708);
  s.background.index = s.background.custom ? 1 : 0;
  s.font.index = s.font.custom ? 1 : 0;
  m_current = s;
  // Both copies start equal, so nothing counts as changed until a control is edited.
  m_pending = s;
  // The controls don't show these settings yet; OnActivate sets the flag once they do.
  m_initialised = false;
  return S_OK;
}

HRESULT KRCEA708DecoderProp::OnDisconnect() {
  if (m_pDecoderSet) {
    m_pDecoderSet->Release();
    m_pDecoderSet = nullptr;
  }
  return S_OK;
}

void KRCEA708DecoderProp::FillCombo(int id, std::initializer_list<const WCHAR*> items) {
  // CB_ADDSTRING appends, so filling again on a later activation would double the items. The check
  // compares the count alone, which is enough because each list here is filled with fixed texts.
  if (SendDlgItemMessageW(m_Dlg, id, CB_GETCOUNT, 0, 0) == (LRESULT)items.size()) return;
  SendDlgItemMessageW(m_Dlg, id, CB_RESETCONTENT, 0, 0);
  for (const WCHAR* item : items) SendDlgItemMessageW(m_Dlg, id, CB_ADDSTRING, 0, (LPARAM)item);
}

void KRCEA708DecoderProp::ShowColourEdits(bool background, bool show) {
  const int* edits = background ? kBackgroundEdits : kFontEdits;
  const int* labels = background ? kBackgroundLabels : kFontLabels;
  for (int i = 0; i < 4; ++i) {
    ShowWindow(GetDlgItem(m_Dlg, edits[i]), show ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(m_Dlg, labels[i]), show ? SW_SHOW : SW_HIDE);
  }
}

// field follows the field list: 1 shows the CC1/CC2 list, 2 shows the CC3/CC4 list, and 0 (ALL)
// shows neither.
void KRCEA708DecoderProp::Show608Controls(bool show, int field) {
  ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_LABEL), show ? SW_SHOW : SW_HIDE);
  if (show) ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_FIELD), SW_SHOW);
  ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_FIELD1), show && field == 1 ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_FIELD2), show && field == 2 ? SW_SHOW : SW_HIDE);
}

// Filling an edit raises EN_CHANGE, which runs OnReceiveMessage while the page is still being set
// up. m_initialised is false during that time, so those messages can't mark the page dirty.
HRESULT KRCEA708DecoderProp::OnActivate() {
  SetDlgItemTextW(m_Dlg, IDC_FONT_FILE, m_current.path);
  SetDlgItemInt(m_Dlg, IDC_WIDTH, (UINT)m_current.width, FALSE);
  SetDlgItemInt(m_Dlg, IDC_HEIGHT, (UINT)m_current.height, FALSE);

  FillCombo(IDC_BACKGROUND_MODE, {u"DEFAULT", u"CUSTOM"});
  FillCombo(IDC_FONT_COLOR_MODE, {u"DEFAULT", u"CUSTOM"});
  SendDlgItemMessageW(m_Dlg, IDC_BACKGROUND_MODE, CB_SETCURSEL, m_current.background.custom ? 1 : 0, 0);
  SendDlgItemMessageW(m_Dlg, IDC_FONT_COLOR_MODE, CB_SETCURSEL, m_current.font.custom ? 1 : 0, 0);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the handler that shows or hides the colour edits
  // doesn't run and it must be done here.
  ShowColourEdits(true, m_current.background.custom);
  ShowColourEdits(false, m_current.font.custom);
  for (int i = 0; i < 4; ++i) {
    SetDlgItemInt(m_Dlg, kBackgroundEdits[i], (UINT)m_current.background.rgba[i], FALSE);
    SetDlgItemInt(m_Dlg, kFontEdits[i], (UINT)m_current.font.rgba[i], FALSE);
  }
  SetDlgItemInt(m_Dlg, IDC_FONT_SIZE, (UINT)m_current.fontSize, FALSE);

  FillCombo(IDC_CC608_FIELD, {u"ALL", u"Field 1", u"Field 2"});
  FillCombo(IDC_CC608_FIELD1, {u"CC1", u"CC2"});
  FillCombo(IDC_CC608_FIELD2, {u"CC3", u"CC4"});
  // The item position is the stored value: 0 ALL, 1 Field 1, 2 Field 2. In the two channel lists 0
  // and 1 pick the first and second item, so channels[2] == 1 selects CC4.
  SendDlgItemMessageW(m_Dlg, IDC_CC608_FIELD, CB_SETCURSEL, (WPARAM)m_current.field, 0);
  SendDlgItemMessageW(m_Dlg, IDC_CC608_FIELD1, CB_SETCURSEL, (WPARAM)m_current.channels[1], 0);
  SendDlgItemMessageW(m_Dlg, IDC_CC608_FIELD2, CB_SETCURSEL, (WPARAM)m_current.channels[2], 0);

  CheckDlgButton(m_Dlg, IDC_SHOW_708, m_current.show708 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, IDC_SHOW_608, m_current.show608 ? BST_CHECKED : BST_UNCHECKED);
  Show608Controls(m_current.show608, m_current.field);

  bool connected = false;
  if (m_pDecoderSet) m_pDecoderSet->IsOutputConnected(&connected);
  if (connected) {
    // The output size is fixed while the output pin is connected.
    EnableWindow(GetDlgItem(m_Dlg, IDC_WIDTH), FALSE);
    EnableWindow(GetDlgItem(m_Dlg, IDC_HEIGHT), FALSE);
  }
  // Must stay after the last control is filled; from here on a changed control can mark the page
  // dirty.
  m_initialised = true;
  return S_OK;
}

HRESULT KRCEA708DecoderProp::OnDeactivate() {
  m_initialised = false;
  return S_OK;
}

void KRCEA708DecoderProp::SetDirty() {
  if (!m_initialised) return;
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// Returns the number in an edit and shortens it while the user types. above is the largest value
// accepted; low to high is a band of numbers that also lose their last digit, and the default of 0
// to -1 is an empty band that turns this off. Values that are merely too small pass, since they
// may be half typed; OnApplyChanges checks the final ranges.
int KRCEA708DecoderProp::EditValue(int id, int above, int low, int high) {
  BOOL ok = FALSE;
  int v = (int)GetDlgItemInt(m_Dlg, id, &ok, FALSE);
  // An empty edit counts as 0 and its text is left alone, so the user can clear it and type a new
  // number.
  if (!ok) v = 0;
  // Typing past the largest value drops the digit just typed.
  if (v > above) {
    v /= 10;
    SetDlgItemInt(m_Dlg, id, (UINT)v, FALSE);
  }
  // Runs on the already shortened value. For the font size (limit 100, band 11 to 49), 123 first
  // becomes 12 and then 1, while 500 becomes 50 and stays. 10 lies outside the band because it is
  // the start of 100.
  if (high >= low && v >= low && v <= high) {
    v /= 10;
    SetDlgItemInt(m_Dlg, id, (UINT)v, FALSE);
  }
  return v;
}

// The low word of wParam is the control and the high word is its notification. Cases that return
// TRUE end the message here; those that break still pass it to the base class.
INT_PTR KRCEA708DecoderProp::OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return CBasePropertyPage::OnReceiveMessage(dialog, message, wParam, lParam);
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  switch (id) {
    case IDC_FONT_OPEN: {
      if (code != BN_CLICKED) break;
      WCHAR file[260] = {0};
      OPENFILENAMEW ofn;
      memset(&ofn, 0, sizeof(ofn));
      ofn.lStructSize = sizeof(ofn);
      ofn.hwndOwner = m_Dlg;
      // The literal's own terminator follows the last written null, giving the double null that
      // ends a filter list.
      ofn.lpstrFilter = u"Font Files (*.ttf)\0*.ttf\0";
      ofn.lpstrFile = file;
      ofn.nMaxFile = 260;
      ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
      // A name typed without an extension means a font file.
      ofn.lpstrDefExt = u"ttf";
      ofn.lpstrInitialDir = u".\\";
      // Cancelling the dialog leaves the pending path as it was.
      if (!GetOpenFileNameW(&ofn)) break;
      file[259] = 0;
      if (zq_wcslen(file) >= sizeof(m_pending.path) / sizeof(WCHAR)) {
        // The page keeps at most 255 characters: a longer path is refused
        // whole rather than cut into the name of another file.
        SetDlgItemTextW(m_Dlg, IDC_FONT_FILE, m_pending.path);
        return TRUE;
      }
      SetDlgItemTextW(m_Dlg, IDC_FONT_FILE, file);
      if (!SamePath(file, m_current.path)) {
        zq_wcslcpy(m_pending.path, file, 256);
        SetDirty();
      } else {
        // Choosing the file already in use withdraws an earlier pending choice, so applying won't
        // send a path.
        zq_wcslcpy(m_pending.path, m_current.path, 256);
      }
      return TRUE;
    }
    case IDC_WIDTH:
      if (code != EN_CHANGE) break;
      m_pending.width = EditValue(id, 1920, 101, 159);
      if (m_pending.width != m_current.width) SetDirty();
      return TRUE;
    case IDC_HEIGHT:
      if (code != EN_CHANGE) break;
      // No band is given for the height, so a number below 90 stays in the edit and is replaced
      // only when the page is applied.
      m_pending.height = EditValue(id, 1080);
      if (m_pending.height != m_current.height) SetDirty();
      return TRUE;
    case IDC_FONT_SIZE:
      if (code != EN_CHANGE) break;
      m_pending.fontSize = EditValue(id, 100, 11, 49);
      if (m_pending.fontSize != m_current.fontSize) SetDirty();
      break;
    case IDC_CC608_FIELD: {
      if (code != CBN_SELCHANGE) break;
      int sel = (int)SendDlgItemMessageW(m_Dlg, id, CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL gives -1 when nothing is selected. sel also indexes channels, which has three
      // entries, so other values must stop here.
      if (sel < 0 || sel > 2) return TRUE;
      ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_FIELD1), sel == 1 ? SW_SHOW : SW_HIDE);
      ShowWindow(GetDlgItem(m_Dlg, IDC_CC608_FIELD2), sel == 2 ? SW_SHOW : SW_HIDE);
      m_pending.field = sel;
      if (sel == m_current.field) {
        m_pending.channels[sel] = m_current.channels[sel];
      } else {
        SetDirty();
        if (sel == 1 || sel == 2) {
          int ch = (int)SendDlgItemMessageW(m_Dlg, sel == 1 ? IDC_CC608_FIELD1 : IDC_CC608_FIELD2, CB_GETCURSEL, 0, 0);
          // With no selection ch is -1, which is stored as 0, the first channel of the field.
          m_pending.channels[sel] = ch == 1 ? 1 : 0;
        }
      }
      return TRUE;
    }
    case IDC_CC608_FIELD1:
    case IDC_CC608_FIELD2: {
      if (code != CBN_SELCHANGE) break;
      const int field = id == IDC_CC608_FIELD1 ? 1 : 2;
      int ch = (int)SendDlgItemMessageW(m_Dlg, id, CB_GETCURSEL, 0, 0);
      m_pending.channels[field] = ch == 1 ? 1 : 0;
      if (m_pending.channels[field] != m_current.channels[field]) SetDirty();
      return TRUE;
    }
    case IDC_BACKGROUND_MODE:
    case IDC_FONT_COLOR_MODE: {
      if (code != CBN_SELCHANGE) break;
      const bool background = id == IDC_BACKGROUND_MODE;
      int sel = (int)SendDlgItemMessageW(m_Dlg, id, CB_GETCURSEL, 0, 0);
      ShowColourEdits(background, sel == 1);
      Colour& pending = background ? m_pending.background : m_pending.font;
      const Colour& current = background ? m_current.background : m_current.font;
      // index only mirrors custom; the comparison of two colours leaves it out.
      pending.index = sel == 1 ? 1 : 0;
      pending.custom = sel == 1;
      if (pending.custom != current.custom) SetDirty();
      break;
    }
    case IDC_SHOW_708:
      if (code != BN_CLICKED) break;
      m_pending.show708 = IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED;
      if (m_pending.show708 != m_current.show708) SetDirty();
      break;
    case IDC_SHOW_608:
      if (code != BN_CLICKED) break;
      m_pending.show608 = IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED;
      if (m_pending.show608) {
        // The pending field is used, not the applied one, so the channel list matches a field
        // choice that has not been applied yet.
        Show608Controls(true, m_pending.field);
      } else {
        for (int c : {IDC_CC608_LABEL, IDC_CC608_FIELD, IDC_CC608_FIELD1, IDC_CC608_FIELD2})
          ShowWindow(GetDlgItem(m_Dlg, c), SW_HIDE);
      }
      if (m_pending.show608 != m_current.show608) SetDirty();
      break;
    // The eight colour edits share this branch and are found by table lookup. An id belongs to at
    // most one table, so a bg of 0 or more means background and otherwise fg is valid.
    default: {
      if (code != EN_CHANGE) break;
      int bg = ColourIndex(kBackgroundEdits, id), fg = ColourIndex(kFontEdits, id);
      if (bg < 0 && fg < 0) break;
      int v = EditValue(id, 255);
      if (bg >= 0) {
        m_pending.background.rgba[bg] = v;
        if (v != m_current.background.rgba[bg]) SetDirty();
      } else {
        m_pending.font.rgba[fg] = v;
        if (v != m_current.font.rgba[fg]) SetDirty();
      }
      break;
    }
  }
  return CBasePropertyPage::OnReceiveMessage(dialog, message, wParam, lParam);
}

// Handles each group of settings on its own: an accepted group is copied to m_current, a refused
// one goes back to its old value in m_pending, and the groups after it are still sent.
HRESULT KRCEA708DecoderProp::OnApplyChanges() {
  if (!m_pDecoderSet) return E_POINTER;
  Settings& p = m_pending;
  Settings& c = m_current;
  // A number outside its range is dropped in favour of the value in use. With 80 in use, a pending
  // font size of 30 becomes 80 and then counts as unchanged.
  if (p.fontSize < 50 || p.fontSize > 100) p.fontSize = c.fontSize;
  if (p.width < 160 || p.width > 1920) p.width = c.width;
  if (p.height < 90 || p.height > 1080) p.height = c.height;

  // The flags are taken after the range checks and before the first setter, because the steps
  // below overwrite both p and c.
  const bool pathChanged = !SamePath(p.path, c.path);
  const bool fontSizeChanged = p.fontSize != c.fontSize;
  const bool sizeChanged = p.width != c.width || p.height != c.height;
  const bool decodeChanged = p.show608 != c.show608 || p.show708 != c.show708;
  // Only the channel of the chosen field counts; a change to the other field's channel is not sent
  // until that field is selected.
  const bool selectionChanged = p.field != c.field || p.channels[p.field] != c.channels[p.field];
  const bool backgroundChanged = !(p.background == c.background);
  const bool fontColourChanged = !(p.font == c.font);

  auto applySelection = [&] {
    if (!selectionChanged) return;
    if (SUCCEEDED(m_pDecoderSet->SetCC608Channel(p.field, p.channels[p.field]))) {
      c.field = p.field;
      c.channels[p.field] = p.channels[p.field];
    } else {
      p.field = c.field;
      for (int i = 0; i < 3; ++i) p.channels[i] = c.channels[i];
    }
  };
  auto applyPath = [&] {
    // The font name "Default" is not a file; it is sent as a null path.
    const WCHAR* path = SamePath(p.path, kDefaultFont) ? nullptr : p.path;
    if (SUCCEEDED(m_pDecoderSet->SetFontPath(path))) {
      zq_wcslcpy(c.path, p.path, 256);
    } else {
      zq_wcslcpy(p.path, c.path, 256);
    }
  };

  bool connected = false;
  m_pDecoderSet->IsOutputConnected(&connected);
  // With the output connected the size can't change, so a pending size is not sent and the path
  // goes out only if it changed.
  if (connected) {
    applySelection();
    if (pathChanged) applyPath();
  } else {
    // A change of either path or size sends both, size first. The path is sent even when the size
    // was refused.
    if (pathChanged || sizeChanged) {
      if (SUCCEEDED(m_pDecoderSet->SetOutputSize(p.width, p.height))) {
        c.width = p.width;
        c.height = p.height;
      } else {
        p.width = c.width;
        p.height = c.height;
      }
      // The glyph cell follows the new size.
      applyPath();
    }
    applySelection();
  }
  if (backgroundChanged) {
    const Colour& b = p.background;
    if (SUCCEEDED(m_pDecoderSet->SetBackgroundColor(b.custom, b.rgba[0], b.rgba[1], b.rgba[2], b.rgba[3])))
      c.background = p.background;
    else
      p.background = c.background;
  }
  if (fontColourChanged) {
    const Colour& f = p.font;
    if (SUCCEEDED(m_pDecoderSet->SetFontColor(f.custom, f.rgba[0], f.rgba[1], f.rgba[2], f.rgba[3])))
      c.font = p.font;
    else
      p.font = c.font;
  }
  if (fontSizeChanged) {
    if (SUCCEEDED(m_pDecoderSet->SetFontSize(p.fontSize)))
      c.fontSize = p.fontSize;
    else
      p.fontSize = c.fontSize;
  }
  if (decodeChanged) {
    if (SUCCEEDED(m_pDecoderSet->SetDecodeType(p.show608, p.show708))) {
      c.show608 = p.show608;
      c.show708 = p.show708;
    } else {
      p.show608 = c.show608;
      p.show708 = c.show708;
    }
  }
  return S_OK;
}
