// CEA-608 (line 21) caption decoder: byte pairs into caption grids.
#include "DecoderInternal.h"

#include <cstdlib>
#include <cstring>

namespace {

bool g_parity[256];
int32_t g_characters[128];

// Special characters, second byte 0x30..0x3F after 0x11 / 0x19. The
// transparent space (0x39) is kept as code 25 so that it stays recognisable.
const int32_t kSpecial[16] = {174, 176, 189, 191, 8482, 162, 163, 9834,
                              224, 25,  232, 226, 234,  238, 244, 251};

// Extended characters, second byte 0x20..0x3F after 0x12 / 0x1A
// (Spanish, French, miscellaneous) and after 0x13 / 0x1B (Portuguese,
// German, Danish).
const int32_t kExtended12[32] = {
    0x00C1, 0x00C9, 0x00D3, 0x00DA, 0x00DC, 0x00FC, 0x2018, 0x00A1,
    0x002A, 0x0027, 0x2014, 0x00A9, 0x2120, 0x2022, 0x201C, 0x201D,
    0x00C0, 0x00C2, 0x00C7, 0x00C8, 0x00CA, 0x00CB, 0x00EB, 0x00CE,
    0x00CF, 0x00EF, 0x00D4, 0x00D9, 0x00F9, 0x00DB, 0x00AB, 0x00BB};
const int32_t kExtended13[32] = {
    0x00C3, 0x00E3, 0x00CD, 0x00CC, 0x00EC, 0x00D2, 0x00F2, 0x00D5,
    0x00F5, 0x007B, 0x007D, 0x005C, 0x005E, 0x005F, 0x007C, 0x007E,
    0x00C4, 0x00E4, 0x00D6, 0x00F6, 0x00DF, 0x00A5, 0x00A4, 0x00A6,
    0x00C5, 0x00E5, 0x00D8, 0x00F8, 0x250C, 0x2510, 0x2514, 0x2518};

// Row of a preamble address code, by (first byte & 7) * 2 + bit 5 of the
// second byte; -1 where the combination addresses no row.
const int kPacRows[16] = {10, -1, 0, 1, 2, 3, 11, 12, 13, 14, 4, 5, 6, 7, 8, 9};

struct PacAttribute {
  int foreground;
  bool italic;
  bool underline;
  int indent;
};

// Takes the low five bits of a preamble's second byte, 0..31. Bit 0 is underline; 0..13 are colour
// pairs, 14 and 15 white italics, 16..31 white with an indent in steps of four: 21 gives ((21 -
// 16) / 2) * 4 = 8, underlined.
PacAttribute PacAttributeFor(int index) {
  PacAttribute a{CC608_FG_WHITE, false, (index & 1) != 0, 0};
  if (index < 14) {
    a.foreground = index / 2;
  } else if (index < 16) {
    a.italic = true;
  } else {
    a.indent = ((index - 16) / 2) * 4;
  }
  return a;
}

const _cc608_pen kDefaultPen = {0, 0, {0, 0}, CC608_FG_WHITE, CC608_BG_BLACK};

void ClearCell(_cc608_cell* cell) {
  cell->code = 32;
  cell->italic = kDefaultPen.italic;
  cell->underline = kDefaultPen.underline;
  cell->reserved[0] = cell->reserved[1] = 0;
  cell->foreground = kDefaultPen.foreground;
  cell->background = kDefaultPen.background;
  cell->in_use = 0;
}

void ClearMemory(_cc608_memory* memory) {
  for (auto& grid : memory->grids) ClearCC608Grid(&grid);
}

// Each channel flips between the two memories by its own displayed index, so one can swap without
// disturbing another. The index must stay 0 or 1, as the hidden grid is found by 1 - displayed.
_cc608_buffer* DisplayedGrid(_cc608_context* ctx, int ch) {
  return &ctx->memory[ctx->channel[ch].displayed].grids[ch];
}

_cc608_buffer* NonDisplayedGrid(_cc608_context* ctx, int ch) {
  return &ctx->memory[1 - ctx->channel[ch].displayed].grids[ch];
}

// The grid that characters and row commands of a channel act on.
_cc608_buffer* CurrentGrid(_cc608_context* ctx, int ch) {
  const CC608ChannelState& state = ctx->channel[ch];
  if (state.mode == CC608_MODE_TEXT) return &ctx->text[ch];
  return state.write_displayed ? DisplayedGrid(ctx, ch) : NonDisplayedGrid(ctx, ch);
}

void Emit(_cc608_context* ctx, int ch) {
  if (ctx->ready) ctx->ready(ctx->owner, CC_SCREEN_608, ch);
}

// Text in these modes goes to the shown grid, so new characters are worth a callback; pop-on text
// stays hidden until EOC announces it.
bool AnnouncesCharacters(const _cc608_context* ctx, int ch) {
  int mode = ctx->channel[ch].mode;
  return mode == CC608_MODE_ROLL_UP || mode == CC608_MODE_PAINT_ON;
}

void PutCC608Char(_cc608_buffer* grid, int32_t code) {
  _cc608_row& row = grid->rows[grid->cursor_row];
  if (row.cursor_column >= CC608_COLUMNS) return;
  _cc608_cell& cell = row.cells[row.cursor_column];
  cell.code = code;
  // Copies the whole pen over the cell's fields from italic onwards, so _cc608_cell must keep
  // those fields in the order and sizes of _cc608_pen. Changing one struct alone would corrupt
  // cells.
  std::memcpy(&cell.italic, &row.pen, sizeof(_cc608_pen));
  cell.in_use = 1;
  row.cursor_column++;
  if (row.highest_column < row.cursor_column) row.highest_column = row.cursor_column;
}

void RollUpCC608(_cc608_buffer* grid, int rows) {
  int base = grid->cursor_row;
  // Rows are copied from the top down, so each is read before it is overwritten. With base 14 and
  // 3 rows, 13 goes to 12, 14 goes to 13, and 14 is cleared; rows above the grid are skipped.
  for (int r = base - rows + 1; r < base; ++r) {
    if (r < 0) continue;
    std::memcpy(grid->rows[r].cells, grid->rows[r + 1].cells, sizeof(grid->rows[r].cells));
  }
  for (auto& cell : grid->rows[base].cells) ClearCell(&cell);
  grid->rows[base].cursor_column = 0;
}

void PreambleAddress(_cc608_context* ctx, int ch, int b1, int b2) {
  if ((b1 & 0x77) == 0x10 && b2 > 0x5F) return;
  // For 0x14 0x70 the index is 4 * 2 + 1 = 9, which is row 14, counted from 0; the attribute index
  // is 0x70 - 0x60 = 16, white with indent 0.
  int row = kPacRows[(b1 & 7) * 2 + ((b2 >> 5) & 1)];
  if (row < 0) return;
  PacAttribute attr = PacAttributeFor(b2 >= 0x60 ? b2 - 0x60 : b2 - 0x40);
  _cc608_buffer* grid = CurrentGrid(ctx, ch);
  _cc608_row& r = grid->rows[row];
  r.pen.italic = attr.italic ? 1 : 0;
  r.pen.underline = attr.underline ? 1 : 0;
  r.pen.foreground = attr.foreground;
  r.pen.background = grid->pen.background;
  grid->cursor_row = static_cast<int16_t>(row);
  r.cursor_column = static_cast<int16_t>(attr.indent);
}

void MidRow(_cc608_buffer* grid, int foreground, bool italic, bool underline) {
  _cc608_pen& pen = grid->rows[grid->cursor_row].pen;
  pen.italic = italic ? 1 : 0;
  pen.underline = underline ? 1 : 0;
  pen.foreground = foreground;
  PutCC608Char(grid, 32);
}

void MiscControl(_cc608_context* ctx, int ch, int b2) {
  CC608ChannelState& state = ctx->channel[ch];
  _cc608_buffer* grid = CurrentGrid(ctx, ch);
  _cc608_row& row = grid->rows[grid->cursor_row];
  switch (b2) {
    case 0x20:  // RCL
      state.mode = CC608_MODE_POP_ON;
      state.write_displayed = false;
      break;
    case 0x21:  // BS
      if (row.cursor_column > 0) {
        row.cursor_column--;
        ClearCell(&row.cells[row.cursor_column]);
      }
      row.highest_column = row.cursor_column;
      break;
    case 0x24:  // DER
      for (int c = row.cursor_column; c < CC608_COLUMNS; ++c) ClearCell(&row.cells[c]);
      break;
    case 0x25:
    case 0x26:
    case 0x27: {  // RU2, RU3, RU4
      // Going over to roll-up from pop-on or paint-on erases what was shown,
      // as a caption decoder must; the erase is announced.
      bool erase = state.mode == CC608_MODE_POP_ON || state.mode == CC608_MODE_PAINT_ON;
      // 0x25, 0x26 and 0x27 give 2, 3 and 4 rows. erase is worked out first because the mode it
      // tests is overwritten here; a repeat while already in roll-up keeps the shown text.
      state.roll_up_rows = b2 - 0x23;
      state.mode = CC608_MODE_ROLL_UP;
      state.write_displayed = true;
      ClearCC608Grid(NonDisplayedGrid(ctx, ch));
      if (erase) {
        ClearCC608Grid(DisplayedGrid(ctx, ch));
        Emit(ctx, ch);
      }
      break;
    }
    case 0x29:  // RDC
      state.mode = CC608_MODE_PAINT_ON;
      state.write_displayed = true;
      break;
    case 0x2B:  // RTD
      state.mode = CC608_MODE_TEXT;
      break;
    case 0x2C:  // EDM: erases this channel's displayed captions only
      ClearCC608Grid(DisplayedGrid(ctx, ch));
      Emit(ctx, ch);
      break;
    case 0x2D:  // CR
      if (state.mode == CC608_MODE_ROLL_UP) RollUpCC608(grid, state.roll_up_rows);
      break;
    case 0x2E:  // ENM
      ClearCC608Grid(NonDisplayedGrid(ctx, ch));
      break;
    case 0x2F:  // EOC
      // Swaps the grids before the callback, so the client finds the new caption as the displayed
      // one. The old caption becomes the hidden grid and keeps its text until erased or
      // overwritten.
      state.displayed = 1 - state.displayed;
      state.mode = CC608_MODE_POP_ON;
      state.write_displayed = false;
      Emit(ctx, ch);
      break;
    default:  // AOF, AON, FON, TR and unassigned codes
      break;
  }
}

void ControlPair(_cc608_context* ctx, int ch, int b1, int b2) {
  // Clears bit 3, which only tells the two channels of a field apart: 0x1C and 0x14 both become
  // 0x14.
  const int f = b1 & 0x77;
  _cc608_buffer* grid = CurrentGrid(ctx, ch);
  // Tested first, so the branches below can rely on b2 < 0x40; the table lookups by b2 - 0x30 and
  // b2 - 0x20 then stay within their 16 and 32 entries.
  if (b2 >= 0x40) {
    PreambleAddress(ctx, ch, b1, b2);
  } else if (f == 0x10 && b2 >= 0x20 && b2 <= 0x2F) {
    grid->pen.background = b2 - 0x20;
  } else if (f == 0x11 && b2 >= 0x30) {
    PutCC608Char(grid, kSpecial[b2 - 0x30]);
    if (AnnouncesCharacters(ctx, ch)) Emit(ctx, ch);
  } else if (f == 0x11 && b2 >= 0x20) {
    bool italic = b2 >= 0x2E;
    MidRow(grid, italic ? CC608_FG_WHITE : (b2 - 0x20) / 2, italic, (b2 & 1) != 0);
  } else if ((f == 0x12 || f == 0x13) && b2 >= 0x20) {
    // An extended character replaces the basic one sent before it.
    _cc608_row& row = grid->rows[grid->cursor_row];
    if (row.cursor_column > 0) row.cursor_column--;
    PutCC608Char(grid, (f == 0x12 ? kExtended12 : kExtended13)[b2 - 0x20]);
    if (ctx->channel[ch].mode == CC608_MODE_PAINT_ON) Emit(ctx, ch);
  } else if (f == 0x14 || (f == 0x15 && b2 >= 0x20 && b2 <= 0x2F)) {
    MiscControl(ctx, ch, b2);
  } else if (f == 0x17 && b2 >= 0x21 && b2 <= 0x23) {
    _cc608_row& row = grid->rows[grid->cursor_row];
    int column = row.cursor_column + (b2 & 3);
    row.cursor_column = static_cast<int16_t>(column > CC608_COLUMNS ? CC608_COLUMNS : column);
  } else if (f == 0x17 && (b2 == 0x2E || b2 == 0x2F)) {
    MidRow(grid, CC608_FG_BLACK, false, (b2 & 1) != 0);
  }
}

}  // namespace

namespace {
bool BuildCC608Tables() {
  for (int i = 0; i < 256; ++i) g_parity[i] = (__builtin_popcount(i) & 1) != 0;
  for (int i = 0; i < 128; ++i) g_characters[i] = i;
  g_characters[0x2A] = 225;
  g_characters[0x5C] = 233;
  g_characters[0x5E] = 237;
  g_characters[0x5F] = 243;
  g_characters[0x60] = 250;
  g_characters[0x7B] = 231;
  g_characters[0x7C] = 247;
  g_characters[0x7D] = 209;
  g_characters[0x7E] = 241;
  g_characters[0x7F] = 9608;
  return true;
}
}  // namespace

// Every decoder asks for the tables at creation; they are built once, so
// decoders created on different threads never write them concurrently.
void InitCC608Tables() {
  static const bool built = BuildCC608Tables();
  (void)built;
}

void ClearCC608Grid(_cc608_buffer* grid) {
  std::memset(grid, 0, sizeof(*grid));
  for (auto& row : grid->rows) {
    for (auto& cell : row.cells) ClearCell(&cell);
    row.pen = kDefaultPen;
  }
  grid->pen = kDefaultPen;
}

_cc608_context* CreateCC608Context() {
  auto* ctx = static_cast<_cc608_context*>(std::calloc(1, sizeof(_cc608_context)));
  if (!ctx) return nullptr;
  for (auto& text : ctx->text) ClearCC608Grid(&text);
  for (auto& field : ctx->field) field = CC608FieldState{0, 0, false};
  ctx->field[1].channel = 2;  // field 2 starts on CC3
  // Mode and roll-up depth are set here because ResetCC608Context leaves them alone.
  for (auto& state : ctx->channel) state = CC608ChannelState{0, false, CC608_MODE_NONE, 2};
  ResetCC608Context(ctx);
  return ctx;
}

void DestroyCC608Context(_cc608_context* context) { std::free(context); }

void ResetCC608Context(_cc608_context* context) {
  if (!context) return;
  ClearMemory(&context->memory[0]);
  ClearMemory(&context->memory[1]);
  for (auto& text : context->text) ClearCC608Grid(&text);
  // Modes, roll-up depths, last pairs and the XDS state stay.
  for (auto& state : context->channel) {
    state.displayed = 0;
    state.write_displayed = false;
  }
  context->field[0].channel = 0;
  context->field[1].channel = 2;
}

// The pointer leads into the context and lives no longer than it. An EOC changes which grid counts
// as displayed, so a pointer fetched earlier may then name the hidden one. Text grids are not
// reachable here.
_cc608_buffer* GetCC608Grid(_cc608_context* context, int channel, bool displayed) {
  if (!context || channel < 0 || channel >= CC608_CHANNELS) return nullptr;
  return displayed ? DisplayedGrid(context, channel) : NonDisplayedGrid(context, channel);
}

void HandleCC608Pair(_cc608_context* ctx, uint16_t pair, int field) {
  // The byte sent first is in the low half, and bit 7, the parity, is dropped: 0x2C94 splits into
  // 0x14 and 0x2C, which is EDM for channel 0 when field is 0.
  const int b1 = pair & 0x7F;
  const int b2 = (pair >> 8) & 0x7F;
  if (b1 == 0 && b2 == 0) return;
  CC608FieldState& fs = ctx->field[field];

  if (field == 1) {
    // The second field also carries XDS packets. A start code sets the flag, and characters are
    // then discarded until 0x0F or a control code, so packet text does not land in captions.
    if (b1 >= 0x01 && b1 <= 0x0E && !fs.xds) {
      fs.xds = true;
      return;
    }
    if (b1 == 0x0F && fs.xds) {
      fs.xds = false;
      return;
    }
  }

  if (b1 >= 0x20) {
    if (field == 1 && fs.xds) return;
    const int ch = fs.channel;
    _cc608_buffer* grid = CurrentGrid(ctx, ch);
    PutCC608Char(grid, g_characters[b1]);
    if (b2 >= 0x20) PutCC608Char(grid, g_characters[b2]);
    if (AnnouncesCharacters(ctx, ch)) Emit(ctx, ch);
    // Remembering text pairs too lets the same control code act again after text, as with a CR on
    // each line.
    fs.last_pair = pair;
    return;
  }

  if (b1 >= 0x10) {
    if (field == 1) fs.xds = false;
    // Control codes are sent twice; the second copy is ignored. The last pair
    // is kept per field, so data of the other field in between does not
    // make a doubled code act twice.
    if (pair == fs.last_pair) return;
    // Field 0 gives channels 0 and 1, field 1 gives 2 and 3: 0x1C on field 1 is 1 + 2 = 3.
    // Character pairs name no channel, so the choice is stored for them.
    const int ch = (b1 > 0x17 ? 1 : 0) + (field == 1 ? 2 : 0);
    fs.channel = ch;
    ControlPair(ctx, ch, b1, b2);
    fs.last_pair = pair;
  }
}

int DecodeCC608Data(_cc608_context* context, const uint8_t* triplets, int length) {
  int result = CC_RESULT_OK;
  for (int i = 0; i + 3 <= length; i += 3) {
    const int type = triplets[i] & 3;
    // Types 2 and 3 are reported in the result, but later 608 triplets in the same buffer are
    // still decoded.
    if (type > 1) {
      result = CC_RESULT_NOT_608_TRIPLET;
      continue;
    }
    const uint8_t first = triplets[i + 1];
    const uint8_t second = triplets[i + 2];
    // One bad byte discards the whole pair and leaves last_pair as it was, so when the first copy
    // of a doubled control code is damaged, the second still acts.
    if (!g_parity[first] || !g_parity[second]) continue;
    HandleCC608Pair(context, static_cast<uint16_t>(first | (second << 8)), type);
  }
  return result;
}
