// Records shared by the caption decoder, the caption renderer and the caption
// filter. They cross library boundaries by pointer, so every member has a
// fixed width and the order below is the interface: the decoder and the
// renderer of one pointer width must agree on every offset.
#ifndef ZQ_CAPTION_RECORDS_H
#define ZQ_CAPTION_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the decoder and renderer functions.
enum _CC_RESULT {
  CC_RESULT_OK = 0,
  CC_RESULT_NULL_CHANNEL_LIST = 1,
  CC_RESULT_SHORT_PACKET = 3,
  CC_RESULT_BAD_DID = 4,
  CC_RESULT_BAD_SDID_708 = 5,
  CC_RESULT_BAD_608_PACKET = 6,
  CC_RESULT_BAD_608_COUNT = 7,
  CC_RESULT_BAD_LENGTH = 8,
  CC_RESULT_NULL_DECODER = 9,
  CC_RESULT_NULL_CC_DATA = 10,
  CC_RESULT_BAD_CC_DATA_LENGTH = 11,
  CC_RESULT_TIME_CODE_OVERRUN = 17,
  CC_RESULT_CC_DATA_MARKER = 18,
  CC_RESULT_CC_DATA_OVERRUN = 19,
  CC_RESULT_SERVICE_INFO_OVERRUN = 20,
  CC_RESULT_NOT_608_TRIPLET = 23,
  CC_RESULT_NULL_ARGUMENT = 24,
  CC_RESULT_SIZE_MISMATCH = 25,
  CC_RESULT_FONT_LOAD_FAILED = 26,
  CC_RESULT_WINDOW_COUNT = 27
};

typedef struct _cc_color {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  uint8_t a;  // 255 opaque, 0 transparent
} _cc_color;

// ---------------------------------------------------------------- CEA-608

#define CC608_ROWS 15
#define CC608_COLUMNS 32

typedef struct _cc608_pen {
  uint8_t italic;
  uint8_t underline;
  uint8_t reserved[2];
  int32_t foreground;  // foreground colour index 0..9
  int32_t background;  // background colour index 0..18
} _cc608_pen;

typedef struct _cc608_cell {
  int32_t code;  // Unicode code point, 32 in an empty cell
  uint8_t italic;
  uint8_t underline;
  uint8_t reserved[2];
  int32_t foreground;
  int32_t background;
  int32_t in_use;  // 1 once a character was written, 0 when empty or erased
} _cc608_cell;

typedef struct _cc608_row {
  _cc608_cell cells[CC608_COLUMNS];
  int16_t cursor_column;   // 0..32
  int16_t highest_column;  // one past the rightmost character put on the row
  _cc608_pen pen;          // attributes of the next characters on this row
} _cc608_row;

typedef struct _cc608_buffer {
  _cc608_row rows[CC608_ROWS];  // top row first
  int16_t cursor_row;           // 0..14
  uint8_t reserved1[2];
  _cc608_pen pen;  // its background is what a preamble address code gives a row
  int32_t reserved2;
} _cc608_buffer;

// Colour indexes of a CEA-608 cell (the renderer holds their colour values).
enum {
  CC608_FG_WHITE = 0,
  CC608_FG_GREEN = 1,
  CC608_FG_BLUE = 2,
  CC608_FG_CYAN = 3,
  CC608_FG_RED = 4,
  CC608_FG_YELLOW = 5,
  CC608_FG_MAGENTA = 6,
  CC608_FG_BLACK = 7,
  CC608_FG_COUNT = 10,
  CC608_BG_BLACK = 14,
  CC608_BG_TRANSPARENT = 16,
  CC608_BG_COUNT = 19
};

// ---------------------------------------------------------------- CEA-708

#define CC708_WINDOWS 8
#define CC708_GRID_COLUMNS 210
#define CC708_GRID_ROWS 75
// A window keeps text for at most 15 rows; each row block holds 64 cells,
// which covers every column count a window definition can give.
#define CC708_TEXT_ROWS 15
#define CC708_ROW_CELLS 64

typedef struct _cc708_window_attr {
  uint32_t justify;
  uint32_t print_direction;  // 0 left to right, 1 right to left, 2 top to bottom, 3 bottom to top
  uint32_t scroll_direction;
  int16_t word_wrap;
  uint8_t reserved[2];
  uint32_t display_effect;
  uint32_t effect_direction;
  int16_t effect_speed;
  int16_t fill_color;    // 6-bit colour
  int32_t fill_opacity;  // 0 solid, 1 flash, 2 translucent, 3 transparent
  uint32_t border_type;  // 0 none
  int16_t border_color;  // 6-bit colour
  int16_t border_type_low;
} _cc708_window_attr;

typedef struct _cc708_pen_attr {
  int32_t pen_size;
  int32_t offset;
  int32_t text_tag;
  int32_t font_style;
  int32_t edge_type;
  int16_t underline;
  int16_t italics;
} _cc708_pen_attr;

typedef struct _cc708_pen_color {
  int32_t foreground_color;  // 6-bit: two bits each of red, green, blue
  int32_t foreground_opacity;
  int32_t background_color;
  int32_t background_opacity;
  int32_t edge_color;
} _cc708_pen_color;

typedef struct _cc708_cell {
  uint16_t code;  // Unicode code point
  int16_t in_use;
} _cc708_cell;

typedef struct _cc708_tv_window {
  int16_t defined;
  int16_t window_id;
  int16_t priority;  // 0 first
  int16_t column_lock;
  int16_t row_lock;
  int16_t visible;
  int16_t anchor_vertical;
  int16_t relative_positioning;
  int16_t anchor_horizontal;
  int16_t row_count;  // 1..16
  int32_t anchor_point;
  int16_t column_count;  // 1..64
  int16_t pen_style;
  int16_t window_style;
  uint8_t last_definition[6];
  _cc708_window_attr attributes;
  _cc708_pen_attr pen_attributes;
  _cc708_pen_color pen_color;
  int16_t cursor_row;
  int16_t cursor_column;
  // Each points to CC708_ROW_CELLS cells owned by the decoder; NULL until allocated.
  _cc708_cell* row_text[CC708_TEXT_ROWS];
  _cc708_pen_color cell_colors[CC708_TEXT_ROWS][CC708_GRID_COLUMNS];
  _cc708_pen_attr cell_attributes[CC708_TEXT_ROWS][CC708_GRID_COLUMNS];
  int16_t rows_allocated;
  int16_t empty;  // 1 until a character is written after creation or clearing
} _cc708_tv_window;

// The visible windows of one service, highest priority first. A copy is
// shallow: the row text stays owned by the decoder.
typedef struct _cc708_tv_window_screen {
  _cc708_tv_window windows[CC708_WINDOWS];
  int16_t count;  // 0..8
} _cc708_tv_window_screen;

// ---------------------------------------------------------------- renderer

#define CC_FONT_PATH_SIZE 128

// Caller-owned font and style record.
typedef struct _cc_font {
  void* library;  // FreeType library, taken from the render context
  void* face;     // FreeType face
  int16_t error;  // last FreeType error of a failed load; only the caller clears it
  char font_path[CC_FONT_PATH_SIZE];
  const uint8_t* memory_font;
  int32_t memory_font_size;
  int16_t glyph_height;
  int16_t glyph_width;
  int16_t scale;  // percent of the cell, 50..100
  _cc_color current_foreground;
  _cc_color current_background;
  uint8_t italic;
  uint8_t underline;
  uint8_t use_memory_font;
  _cc_color user_foreground;
  _cc_color user_background;
  uint8_t user_foreground_on;
  uint8_t user_background_on;
} _cc_font;

// Pixel surface: top-down rows of width x 4 bytes, each pixel B, G, R, A.
typedef struct _cc_screen {
  int16_t width;
  int16_t height;
  int32_t size;
  uint8_t* pixels;
} _cc_screen;

// Render context; callers treat it as opaque.
typedef struct _cc_render {
  void* library;           // FreeType library
  const void* resource;    // the embedded font resource
  const uint8_t* font;     // its bytes
  int32_t font_size;
} _cc_render;

// ---------------------------------------------------------------- decoder

// id -1..-4: the CEA-608 output holds the screen of CC1..CC4;
// id 0..62: the CEA-708 output holds the screen of service id + 1.
typedef void (*_cc708_decoder_callback)(int id, void* user);

struct _cc708_context;
struct _cc608_context;

#define CC708_SERVICES 63
#define CC608_CHANNELS 4
#define CC_DTVCC_PACKET_SIZE 128

// The object behind a decoder handle. The filter reads the leading fields in
// place, so their order is fixed.
typedef struct _cc708_decoder {
  int32_t reserved;
  struct _cc708_context* context708;
  struct _cc608_context* context608;
  uint8_t packet[CC_DTVCC_PACKET_SIZE];  // DTVCC packet under assembly
  int16_t packet_bytes;
  int16_t packet_sequence;  // -1 none
  uint8_t decode708;
  uint8_t decode608;
  _cc608_buffer output608;
  _cc708_tv_window_screen output708;
  // Internal to the decoder from here on.
  uint8_t seen708;
  uint8_t enable608[CC608_CHANNELS];
  uint8_t enable708[CC708_SERVICES];
  void* user;
  _cc708_decoder_callback callback;
  int32_t cdp_last_sequence;  // -2 none
  int32_t cdp_first_sequence;
} _cc708_decoder;

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZQ_CAPTION_RECORDS_H
