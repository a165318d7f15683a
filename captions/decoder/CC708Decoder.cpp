// CEA-708 (DTVCC) caption decoder: service blocks into windows and screens.
#include "DecoderInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Predefined window styles, indexed by style number (entry 0 unused).
const _cc708_window_attr kWindowStyles[8] = {
    // justify, print, scroll, wrap, -, effect, direction, speed, fill, opacity, border, colour, low
    {0, 0, 0, 0, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 0, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 0, {0, 0}, 0, 0, 0, 0, 3, 0, 0, 0},
    {2, 0, 3, 0, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 1, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 1, {0, 0}, 0, 0, 0, 0, 3, 0, 0, 0},
    {2, 0, 3, 1, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 0, {0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
};

// A fresh pen and a cleared cell both take these values, through SetPenDefaults and ClearRow, so
// blank cells match text written with an untouched pen.
const _cc708_pen_attr kDefaultPenAttr = {1, 0, 12, 0, 0, 0, 0};
const _cc708_pen_color kDefaultPenColor = {0x3F, 0, 0, 0, 0};

// Characters of the G2 set, 0x20..0x7F; a space where the set has none.
uint16_t G2Character(int code) {
  // The results are Unicode code points, such as 0x2026 for the ellipsis. Codes that fall to the
  // default still go through PutCC708Char as a space, so they fill a cell and move the cursor.
  switch (code) {
    case 0x25: return 0x2026;
    case 0x2A: return 0x0160;
    case 0x2C: return 0x0152;
    case 0x30: return 0x2588;
    case 0x31: return 0x2018;
    case 0x32: return 0x2019;
    case 0x33: return 0x201C;
    case 0x34: return 0x201D;
    case 0x35: return 0x2022;
    case 0x39: return 0x2122;
    case 0x3A: return 0x0161;
    case 0x3C: return 0x0153;
    case 0x3D: return 0x2120;
    case 0x3F: return 0x0178;
    case 0x76: return 0x215B;
    case 0x77: return 0x215C;
    case 0x78: return 0x215D;
    case 0x79: return 0x215E;
    case 0x7A: return 0x2502;
    case 0x7B: return 0x2510;
    case 0x7C: return 0x2514;
    case 0x7D: return 0x2500;
    case 0x7E: return 0x2518;
    case 0x7F: return 0x250C;
    default: return 0x20;  // TSP, NBTSP and undefined codes
  }
}

// Bytes used by a C1 command, the command byte included.
int C1Length(int code) {
  // Expects 0x80 to 0x9F, and each test relies on the ones before it having failed. 0x98 to 0x9F
  // reach the end: one command byte plus the six definition bytes that DefineWindow reads.
  // HandleCode checks this length first, which lets C1Command index its parameters without tests
  // of its own.
  if (code <= 0x87) return 1;
  if (code <= 0x8D) return 2;
  if (code <= 0x8F) return 1;
  if (code == 0x90) return 3;
  if (code == 0x91) return 4;
  if (code == 0x92) return 3;
  if (code <= 0x96) return 1;
  if (code == 0x97) return 5;
  return 7;
}

// Text storage limits of a window: its own size, cut to what the row blocks
// hold (15 rows of CC708_ROW_CELLS cells).
int RowLimit(const _cc708_tv_window& w) {
  // DefineWindow can set row_count to 16, one more than the storage has. The lower bound of 1
  // keeps the last row index at 0 or above for a window whose count is still zero.
  return std::min<int>(std::max<int>(w.row_count, 1), CC708_TEXT_ROWS);
}
int ColumnLimit(const _cc708_tv_window& w) {
  return std::min<int>(std::max<int>(w.column_count, 1), CC708_ROW_CELLS);
}

void SetPenDefaults(_cc708_tv_window* w) {
  w->pen_attributes = kDefaultPenAttr;
  w->pen_color = kDefaultPenColor;
}

// Colours and attributes live in the window itself and are reset even when the row has no cell
// block yet, as in a newly created service.
void ClearRow(_cc708_tv_window* w, int row) {
  // The cursor row can be 15 after a set-pen-location command, one past the last stored row; such
  // a row is ignored.
  if (row < 0 || row >= CC708_TEXT_ROWS) return;
  if (w->row_text[row]) std::memset(w->row_text[row], 0, sizeof(_cc708_cell) * CC708_ROW_CELLS);
  for (int c = 0; c < CC708_ROW_CELLS; ++c) {
    w->cell_colors[row][c] = kDefaultPenColor;
    w->cell_attributes[row][c] = kDefaultPenAttr;
  }
}

void ClearRows(_cc708_tv_window* w) {
  for (int r = 0; r < CC708_TEXT_ROWS; ++r) ClearRow(w, r);
}

// Copes with a partly filled table, because free accepts null. Clearing rows_allocated makes the
// next AllocateRows build the blocks again.
void FreeRows(_cc708_tv_window* w) {
  for (auto& row : w->row_text) {
    std::free(row);
    row = nullptr;
  }
  w->rows_allocated = 0;
}

// Blocks kept from an earlier definition (a reset keeps them) are reused.
bool AllocateRows(_cc708_tv_window* w) {
  if (w->rows_allocated) return true;
  for (auto& row : w->row_text) {
    if (row) continue;
    row = static_cast<_cc708_cell*>(std::calloc(CC708_ROW_CELLS, sizeof(_cc708_cell)));
    // All or nothing: one failed row releases the others, so rows_allocated is set only when every
    // row has a block.
    if (!row) {
      FreeRows(w);
      return false;
    }
  }
  w->rows_allocated = 1;
  return true;
}

// A window takes part in the screen only when all three hold, so a visible window without text is
// left out.
bool Shown(const _cc708_tv_window& w) { return w.defined && w.visible && !w.empty; }

// Returns the service to its state before any window was defined, but keeps the row blocks. A
// caller that wants the memory back must call FreeRows afterwards, as ResetCC708Context does.
void ResetService(_cc708_service* s) {
  for (auto& w : s->windows) {
    SetPenDefaults(&w);
    ClearRows(&w);
    w.defined = 0;
    w.visible = 0;
    w.empty = 1;
    std::memset(w.last_definition, 0, sizeof(w.last_definition));
  }
  s->current_window = -1;
  // Marks the service as used, so that both reset functions, which skip services without this
  // flag, will visit it.
  if (s->parent) s->parent->data_present[s->service_index] = 1;
}

// Returns null while no window is selected. Selection needs a defined window, and deleting the
// window or resetting the service drops it.
_cc708_tv_window* Current(_cc708_service* s) {
  if (s->current_window < 0) return nullptr;
  return &s->windows[s->current_window];
}

// Stores one character at the cursor and then advances it. No screen is built here: new text
// reaches the callback with the next carriage return or window command that rebuilds.
void PutCC708Char(_cc708_service* s, uint16_t code) {
  _cc708_tv_window* w = Current(s);
  if (!w || !w->defined || !w->rows_allocated) return;
  const int row = w->cursor_row;
  const int col = w->cursor_column;
  // Text addressed outside the row storage is dropped.
  if (row >= 0 && row < CC708_TEXT_ROWS && col >= 0 && col < CC708_ROW_CELLS && w->row_text[row]) {
    w->row_text[row][col].code = code;
    w->row_text[row][col].in_use = 1;
    // The pen is copied into the cell, so a later pen command changes the text that follows and
    // leaves what is already written alone.
    w->cell_colors[row][col] = w->pen_color;
    w->cell_attributes[row][col] = w->pen_attributes;
    w->empty = 0;
  }
  // The cursor stops at the window edge instead of wrapping. In a 32-column window printing left
  // to right, it stays at column 31 and further characters overwrite that cell.
  switch (w->attributes.print_direction) {
    case 0:
      if (col + 1 < ColumnLimit(*w)) w->cursor_column++;
      break;
    case 1:
      if (col > 0) w->cursor_column--;
      break;
    case 2:
      if (row + 1 < RowLimit(*w)) w->cursor_row++;
      break;
    default:
      if (row > 0) w->cursor_row--;
      break;
  }
}

// Takes the step opposite to the one in PutCC708Char for the same print direction. The cell keeps
// its text until another character overwrites it.
void Backspace(_cc708_tv_window* w) {
  switch (w->attributes.print_direction) {
    case 0:
      if (w->cursor_column > 0) w->cursor_column--;
      break;
    case 1:
      if (w->cursor_column + 1 < ColumnLimit(*w)) w->cursor_column++;
      break;
    case 2:
      if (w->cursor_row > 0) w->cursor_row--;
      break;
    default:
      if (w->cursor_row + 1 < RowLimit(*w)) w->cursor_row++;
      break;
  }
}

// Moves contents up one row while the blocks stay where they are. Going from row 0 downwards means
// each source row is copied before it is overwritten. With a single row the loop does not run and
// the row is just cleared.
void Scroll(_cc708_tv_window* w) {
  const int last = RowLimit(*w) - 1;
  for (int r = 0; r < last; ++r) {
    if (w->row_text[r] && w->row_text[r + 1]) {
      std::memcpy(w->row_text[r], w->row_text[r + 1], sizeof(_cc708_cell) * CC708_ROW_CELLS);
    }
    std::memcpy(w->cell_colors[r], w->cell_colors[r + 1], sizeof(w->cell_colors[r]));
    std::memcpy(w->cell_attributes[r], w->cell_attributes[r + 1], sizeof(w->cell_attributes[r]));
  }
  ClearRow(w, last);
}

// Starts a new line in the print direction, then publishes the screen, which makes this the usual
// point where finished text becomes visible.
void CarriageReturn(_cc708_service* s) {
  _cc708_tv_window* w = Current(s);
  if (!w) return;
  const int lastRow = RowLimit(*w) - 1;
  const int lastCol = ColumnLimit(*w) - 1;
  if (w->rows_allocated) {
    switch (w->attributes.print_direction) {
      case 0:
      case 1:
        w->cursor_column = static_cast<int16_t>(w->attributes.print_direction == 0 ? 0 : lastCol);
        if (w->cursor_row < lastRow) {
          w->cursor_row++;
        } else {
          // Brings back a cursor that was placed below the window. In a 3-row window, a cursor at
          // row 2 or lower ends at row 2, with the text moved up by one.
          w->cursor_row = static_cast<int16_t>(lastRow);
          Scroll(w);
        }
        break;
      default:
        w->cursor_row = static_cast<int16_t>(w->attributes.print_direction == 2 ? 0 : lastRow);
        if (w->cursor_column < lastCol) {
          w->cursor_column++;
        } else {
          w->cursor_column = static_cast<int16_t>(lastCol);
          Scroll(w);
        }
        break;
    }
  }
  if (w->defined) BuildCC708Screen(s);
}

// Takes the six parameter bytes after the command byte. It creates the window or updates it in
// place, and makes it current at the end.
void DefineWindow(_cc708_service* s, int id, const uint8_t* b) {
  _cc708_tv_window* w = &s->windows[id];
  // Streams repeat definitions so that late viewers can pick them up. An identical repeat must not
  // touch the window, or its text and cursor would be lost.
  if (w->defined && std::memcmp(w->last_definition, b, 6) == 0) return;

  const bool wasDefined = w->defined != 0;
  w->window_id = static_cast<int16_t>(id);
  w->priority = b[0] & 7;
  w->column_lock = (b[0] >> 3) & 1;
  w->row_lock = (b[0] >> 4) & 1;
  w->visible = (b[0] >> 5) & 1;
  w->relative_positioning = (b[1] >> 7) & 1;
  // Both counts are sent as one less than their value, giving 1 to 16 rows and 1 to 64 columns.
  // They must be set before the anchors, whose limits use them.
  w->row_count = static_cast<int16_t>((b[3] & 0x0F) + 1);
  w->column_count = static_cast<int16_t>((b[4] & 0x3F) + 1);
  // Keeps the anchor inside a grid of 75 by 210 cells: 3 rows allow at most 72, and 32 columns at
  // most 178. With the count ranges above, neither limit can be negative.
  w->anchor_vertical = static_cast<int16_t>(std::min(b[1] & 0x7F, 75 - w->row_count));
  w->anchor_horizontal = static_cast<int16_t>(std::min<int>(b[2], 210 - w->column_count));
  w->anchor_point = b[3] >> 4;
  int penStyle = b[5] & 7;
  int windowStyle = (b[5] >> 3) & 7;
  if (!wasDefined) {
    // Style 0 means "keep the current style", which a new window does not have, so it gets style
    // 1. This also keeps the unused entry 0 of kWindowStyles from being applied.
    if (windowStyle == 0) windowStyle = 1;
    if (penStyle == 0) penStyle = 1;
  }
  if (penStyle > 0) w->pen_style = static_cast<int16_t>(penStyle);
  // Must be worked out before window_style is overwritten just below, since the comparison needs
  // the old number.
  const bool styleChanged = windowStyle > 0 && windowStyle != w->window_style;
  if (windowStyle > 0) {
    w->window_style = static_cast<int16_t>(windowStyle);
    // A nonzero style replaces the whole attribute set, including values from an earlier
    // set-window-attributes command, even if the style number is unchanged.
    w->attributes = kWindowStyles[windowStyle];
  }

  if (!wasDefined) {
    w->cursor_row = 0;
    w->cursor_column = 0;
    if (!AllocateRows(w)) {
      // Without storage the window stays undefined and nothing is selected, so following text is
      // dropped. The next definition command for this window tries the allocation again.
      w->defined = 0;
      s->current_window = -1;
      return;
    }
    w->defined = 1;
    SetPenDefaults(w);
    ClearRows(w);
    w->empty = 1;
    w->attributes = kWindowStyles[w->window_style];
  } else if (styleChanged) {
    SetPenDefaults(w);
    ClearRows(w);
  }
  s->current_window = static_cast<int16_t>(id);
  // Remembered only after success, as the key for the repeat test at the top.
  std::memcpy(w->last_definition, b, 6);
}

void SetWindowAttributes(_cc708_tv_window* w, const uint8_t* b) {
  _cc708_window_attr& a = w->attributes;
  a.fill_color = b[0] & 0x3F;
  a.fill_opacity = b[0] >> 6;
  a.border_color = b[1] & 0x3F;
  a.border_type_low = b[1] >> 6;
  a.justify = b[2] & 3;
  a.scroll_direction = (b[2] >> 2) & 3;
  a.print_direction = (b[2] >> 4) & 3;
  a.word_wrap = (b[2] >> 6) & 1;
  // The border type has three bits split over two bytes: the high one is bit 7 of b[2], the low
  // two are the top of b[1]. With b[2] = 0x80 and b[1] = 0x40 the type is 4 + 1 = 5.
  a.border_type = ((b[2] >> 7) & 1) * 4 + (b[1] >> 6);
  a.display_effect = b[3] & 3;
  a.effect_direction = (b[3] >> 2) & 3;
  a.effect_speed = b[3] >> 4;
}

// Bit i of the bitmap addresses window i, so 0x05 means windows 0 and 2. The rebuild is put off
// until after the loop, so one command gives at most one callback however many windows it changes.
void WindowCommand(_cc708_service* s, int code, int bitmap) {
  bool rebuild = code == 0x8B;  // TGW always rebuilds
  for (int i = 0; i < CC708_WINDOWS; ++i) {
    if (!(bitmap & (1 << i))) continue;
    _cc708_tv_window& w = s->windows[i];
    switch (code) {
      case 0x88:  // CLW
        if (!w.defined) break;
        // Clearing a shown window changes the screen.
        if (Shown(w)) rebuild = true;
        SetPenDefaults(&w);
        ClearRows(&w);
        w.empty = 1;
        break;
      case 0x89:  // DSW
        if (w.defined && !w.visible) {
          w.visible = 1;
          rebuild = true;
        }
        break;
      case 0x8A:  // HDW
        if (w.defined && w.visible && !w.empty) {
          w.visible = 0;
          rebuild = true;
        }
        break;
      case 0x8B:  // TGW
        if (w.defined) w.visible = w.visible ? 0 : 1;
        break;
      case 0x8C:  // DLW
        // Text that follows has no target until another window is selected or defined.
        if (s->current_window == i) s->current_window = -1;
        if (w.defined) {
          // Shown depends on the fields reset below, so the test comes first.
          if (Shown(w)) rebuild = true;
          FreeRows(&w);
          w.defined = 0;
          w.visible = 0;
          w.empty = 1;
          std::memset(w.last_definition, 0, sizeof(w.last_definition));
        }
        break;
      default:
        break;
    }
  }
  if (rebuild) BuildCC708Screen(s);
}

// Expects a complete command, as HandleCode has already compared its length with the bytes left.
// Codes 0x8D and 0x8E match no branch and are consumed without effect.
void C1Command(_cc708_service* s, const uint8_t* b) {
  const int code = b[0];
  _cc708_tv_window* w = Current(s);
  if (code <= 0x87) {
    // Selecting an undefined window is ignored and the previous selection stays.
    if (s->windows[code - 0x80].defined) s->current_window = static_cast<int16_t>(code - 0x80);
  } else if (code <= 0x8C) {
    WindowCommand(s, code, b[1]);
  } else if (code == 0x8F) {
    ResetService(s);
  } else if (code == 0x90) {
    if (!w) return;
    w->pen_attributes.pen_size = b[1] & 3;
    w->pen_attributes.offset = (b[1] >> 2) & 3;
    w->pen_attributes.text_tag = b[1] >> 4;
    w->pen_attributes.font_style = b[2] & 7;
    w->pen_attributes.edge_type = (b[2] >> 3) & 7;
    w->pen_attributes.underline = (b[2] >> 6) & 1;
    w->pen_attributes.italics = (b[2] >> 7) & 1;
  } else if (code == 0x91) {
    if (!w) return;
    w->pen_color.foreground_color = b[1] & 0x3F;
    w->pen_color.foreground_opacity = b[1] >> 6;
    w->pen_color.background_color = b[2] & 0x3F;
    w->pen_color.background_opacity = b[2] >> 6;
    w->pen_color.edge_color = b[3] & 0x3F;
  } else if (code == 0x92) {
    if (!w) return;
    // The position is stored as sent, up to row 15 and column 63, without being cut to the window.
    // PutCC708Char checks it against the storage before writing.
    w->cursor_row = b[1] & 0x0F;
    w->cursor_column = b[2] & 0x3F;
  } else if (code == 0x97) {
    if (w) SetWindowAttributes(w, b + 1);
  } else if (code >= 0x98) {
    DefineWindow(s, code - 0x98, b + 1);
  }
}

// One code of a service block; returns the bytes it used, or -1 when its
// command needs more bytes than remain.
int HandleCode(_cc708_service* s, const uint8_t* b, int remaining) {
  const int code = b[0];
  if (code == 0x10) {  // EXT1
    if (remaining < 2) return -1;
    const int ext = b[1];
    int used;
    if (ext < 0x20) {
      // The extended control codes are skipped by length, which grows by one for every eight
      // codes: 0x12 gives 2 + 2 = 4 bytes, with the prefix and the code included.
      used = 2 + ext / 8;
    } else if (ext < 0x80) {
      PutCC708Char(s, G2Character(ext));
      used = 2;
    } else if (ext < 0x88) {
      // Skipped as well: the prefix, the code and four parameter bytes here, five in the next
      // range.
      used = 6;
    } else if (ext < 0x90) {
      used = 7;
    } else if (ext < 0xA0) {
      // Variable-length C3 codes carry their length in the low six bits of
      // the following byte.
      if (remaining < 3) return -1;
      // The three fixed bytes are the prefix, the code and the length byte itself. A length byte
      // of 0x05 gives 8 in all.
      used = 3 + (b[2] & 0x3F);
    } else {
      PutCC708Char(s, ext == 0xA0 ? 6 : 0x20);
      used = 2;
    }
    return used <= remaining ? used : -1;
  }
  if (code < 0x20) {  // C0
    // The range of the code fixes its length, so codes without a case below are still stepped over
    // correctly.
    const int used = code < 0x10 ? 1 : (code < 0x18 ? 2 : 3);
    // Must come before the switch, since code 0x18 reads two bytes after its own.
    if (used > remaining) return -1;
    _cc708_tv_window* w = Current(s);
    switch (code) {
      case 0x08:
        if (w) Backspace(w);
        break;
      case 0x0C:
        if (w) w->cursor_row = w->cursor_column = 0;
        break;
      case 0x0D:
        CarriageReturn(s);
        break;
      case 0x0E:
        if (w) {
          w->cursor_column = 0;
          ClearRow(w, w->cursor_row);
        }
        break;
      case 0x18:
        // A two-byte character, high byte first: 0x4E then 0x2D is stored as 0x4E2D.
        PutCC708Char(s, static_cast<uint16_t>(b[1] ? (b[1] << 8) | b[2] : b[2]));
        break;
      default:
        break;
    }
    return used;
  }
  if (code < 0x80) {  // G0
    // G0 follows ASCII except at 0x7F, which is a music note.
    PutCC708Char(s, code == 0x7F ? 0x266C : static_cast<uint16_t>(code));
    return 1;
  }
  if (code < 0xA0) {  // C1
    const int used = C1Length(code);
    if (used > remaining) return -1;
    C1Command(s, b);
    return used;
  }
  PutCC708Char(s, static_cast<uint16_t>(code));  // G1, Latin-1
  return 1;
}

}  // namespace

// The index counts from 0. With a context given, the service is entered in its table and released
// by DestroyCC708Context. Row blocks are not allocated here but when a window is first defined.
_cc708_service* CreateCC708Service(_cc708_context* context, int index) {
  auto* s = static_cast<_cc708_service*>(std::calloc(1, sizeof(_cc708_service)));
  if (!s) return nullptr;
  s->service_index = static_cast<int16_t>(index);
  s->current_window = -1;
  s->parent = context;
  for (int i = 0; i < CC708_WINDOWS; ++i) {
    s->windows[i].window_id = static_cast<int16_t>(i);
    s->windows[i].empty = 1;
    SetPenDefaults(&s->windows[i]);
    ClearRows(&s->windows[i]);
  }
  if (context) context->services[index] = s;
  return s;
}

_cc708_context* CreateCC708Context() {
  auto* ctx = static_cast<_cc708_context*>(std::calloc(1, sizeof(_cc708_context)));
  if (!ctx) return nullptr;
  // Service 0 exists from the start; the others are created by ProcessDTVCCPacket when their first
  // block arrives.
  if (!CreateCC708Service(ctx, 0)) {
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

// Windows own the row blocks. The service's screen holds copies of the same pointers, so it must
// not free them too.
static void DestroyService(_cc708_service* s) {
  if (!s) return;
  for (auto& w : s->windows) FreeRows(&w);
  std::free(s);
}

void DestroyCC708Context(_cc708_context* context) {
  if (!context) return;
  for (auto& s : context->services) {
    DestroyService(s);
    s = nullptr;
  }
  std::free(context);
}

// Goes further than ResetCC708Services: it also gives back the row memory and forgets which
// services had data.
void ResetCC708Context(_cc708_context* context) {
  if (!context) return;
  for (int i = 0; i < CC708_SERVICES; ++i) {
    _cc708_service* s = context->services[i];
    if (!s || !context->data_present[i]) continue;
    ResetService(s);
    for (auto& w : s->windows) FreeRows(&w);
  }
  // Has to follow the loop, because ResetService sets the flag of each service it handles.
  std::memset(context->data_present, 0, sizeof(context->data_present));
}

void BindCC708Services(_cc708_context* context, void* owner, CCScreenReadyFn ready) {
  context->owner = owner;
  context->ready = ready;
  for (auto* s : context->services) {
    if (!s) continue;
    s->owner = owner;
    s->ready = ready;
  }
}

// Used when packet data is lost or malformed. Window contents and the partly collected packet go,
// while row blocks stay for the next definitions.
void ResetCC708Services(_cc708_decoder* decoder) {
  _cc708_context* context = decoder->context708;
  if (context) {
    for (int i = 0; i < CC708_SERVICES; ++i) {
      if (context->services[i] && context->data_present[i]) ResetService(context->services[i]);
    }
  }
  std::memset(decoder->packet, 0, sizeof(decoder->packet));
  decoder->packet_bytes = 0;
  decoder->packet_sequence = -1;
}

// Decodes the collected packet and empties the buffer. An empty buffer is ignored, so DemuxCCData
// can call this at every packet start.
void ProcessDTVCCPacket(_cc708_decoder* decoder) {
  if (decoder->packet_bytes <= 0) return;
  const uint8_t* p = decoder->packet;
  const int code = p[0] & 0x3F;
  // The low six bits count byte pairs, the header byte included: 3 means 6 bytes. Zero stands for
  // the full packet size.
  const int size = code == 0 ? CC_DTVCC_PACKET_SIZE : code * 2;
  // Too few or too many bytes mean that data was lost, and block borders can no longer be relied
  // on.
  if (decoder->packet_bytes != size) {
    ResetCC708Services(decoder);
    return;
  }
  decoder->packet_sequence = static_cast<int16_t>(p[0] >> 6);

  _cc708_context* context = decoder->context708;
  bool overrun = false;
  int pos = 1;
  while (pos < size) {
    const int header = p[pos];
    // The top three bits are the service number, the low five the block size. Header 0x25 is
    // service 1 with 5 bytes, so the next header is 6 bytes further on.
    const int number = header >> 5;
    const int blockSize = header & 0x1F;
    if (number == 7) break;
    if (number == 0) {
      // A zero byte is padding and is stepped over; service 0 with a size ends the packet.
      if (blockSize != 0) break;
      ++pos;
      continue;
    }
    // Checked before decoding, so a block cannot read past the packet. The reset waits until after
    // the loop and also wipes what earlier blocks of this packet had set up.
    if (pos + 1 + blockSize > size) {
      overrun = true;
      break;
    }
    const int index = number - 1;
    _cc708_service* s = context->services[index];
    if (!s) s = CreateCC708Service(context, index);
    if (s) {
      context->data_present[index] = 1;
      DecodeCC708ServiceBlock(s, p + pos + 1, blockSize);
    }
    pos += 1 + blockSize;
  }
  std::memset(decoder->packet, 0, sizeof(decoder->packet));
  decoder->packet_bytes = 0;
  if (overrun) ResetCC708Services(decoder);
}

void DecodeCC708ServiceBlock(_cc708_service* service, const uint8_t* bytes, int length) {
  int i = 0;
  while (i < length) {
    const int used = HandleCode(service, bytes + i, length - i);
    if (used < 0) {
      // A command cut off by the end of the block is not carried over to the next one. The service
      // is reset and the rest of the block dropped.
      ResetService(service);
      return;
    }
    i += used;
  }
}

// Collects the shown windows in drawing order and reports them. The callback runs inside this
// call, while the service block is still being decoded.
void BuildCC708Screen(_cc708_service* service) {
  int order[CC708_WINDOWS];
  int count = 0;
  for (int i = 0; i < CC708_WINDOWS; ++i) {
    if (Shown(service->windows[i])) order[count++] = i;
  }
  // Priority 0 first; windows of equal priority by window id.
  std::stable_sort(order, order + count, [service](int a, int b) {
    // With windows 0, 2 and 5 at priorities 3, 1 and 1, the order is 2, 5, 0.
    return service->windows[a].priority < service->windows[b].priority;
  });
  for (int k = 0; k < count; ++k) {
    // Copies the row pointers, not the cells: the screen shares its text with the live windows and
    // does not own it.
    std::memcpy(&service->screen.windows[k], &service->windows[order[k]], sizeof(_cc708_tv_window));
  }
  service->screen.count = static_cast<int16_t>(count);
  if (service->ready) service->ready(service->owner, CC_SCREEN_708, service->service_index);
}

void CopyCC708Screen(_cc708_tv_window_screen* target, const _cc708_tv_window_screen* source) {
  // Entries past the count keep their old contents in the target, so readers must stop at count.
  const int count = std::min<int>(std::max<int>(source->count, 0), CC708_WINDOWS);
  std::memcpy(target->windows, source->windows, sizeof(_cc708_tv_window) * count);
  target->count = static_cast<int16_t>(count);
}
