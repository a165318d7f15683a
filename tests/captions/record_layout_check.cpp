// Offsets and sizes of the shared caption records. This file is compiled into
// the caption tests (64-bit) and on its own with -m32, so that both pointer
// widths are checked against the same declaration.
#include <stddef.h>

#include "CaptionRecords.h"

// Pins the memory layout of the caption records at compile time: a size or offset that differs
// stops the build, and nothing here runs. CC_WIDTH picks one of two expected numbers by the size
// of a pointer, so a single assertion serves both the 32-bit and the 64-bit layout. Offsets that
// pointer width does not change are given as one plain number. The groups build on one another,
// because outer records embed inner ones, so a change to a small record can trip later assertions
// as well.
#define CC_WIDTH(v32, v64) (sizeof(void*) == 8 ? (size_t)(v64) : (size_t)(v32))

static_assert(sizeof(_cc_color) == 4, "colour");
static_assert(sizeof(_cc608_pen) == 12, "608 pen");
static_assert(sizeof(_cc608_cell) == 20, "608 cell");
// The 12 bytes of a pen copied here end at 4 + 12 = 16, exactly where in_use starts. A larger pen
// would make that copy run into the flag.
static_assert(offsetof(_cc608_cell, italic) == 4, "a pen is copied to cell offset 4");
static_assert(offsetof(_cc608_cell, in_use) == 16, "608 cell in use");
// 32 cells of 20 bytes make 640, then two 2-byte columns and the 12-byte pen bring the row to 656.
static_assert(sizeof(_cc608_row) == 656, "608 row");
static_assert(offsetof(_cc608_row, cursor_column) == 640, "608 row column");
static_assert(offsetof(_cc608_row, highest_column) == 642, "608 row highest column");
static_assert(offsetof(_cc608_row, pen) == 644, "608 row pen");
// 15 rows of 656 bytes make 9840, where cursor_row begins. The pen at 9844 ends at 9856, and the
// 4-byte tail closes the grid at 9860.
static_assert(sizeof(_cc608_buffer) == 9860, "608 grid");
static_assert(offsetof(_cc608_buffer, cursor_row) == 9840, "608 cursor row");
static_assert(offsetof(_cc608_buffer, pen) == 9844, "608 grid pen");
static_assert(offsetof(_cc608_buffer, reserved2) == 9856, "608 grid tail");

static_assert(sizeof(_cc708_window_attr) == 40, "window attributes");
static_assert(offsetof(_cc708_window_attr, word_wrap) == 12, "word wrap");
static_assert(offsetof(_cc708_window_attr, display_effect) == 16, "display effect");
static_assert(offsetof(_cc708_window_attr, effect_speed) == 24, "effect speed");
static_assert(offsetof(_cc708_window_attr, fill_color) == 26, "fill colour");
static_assert(offsetof(_cc708_window_attr, fill_opacity) == 28, "fill opacity");
static_assert(offsetof(_cc708_window_attr, border_type) == 32, "border type");
static_assert(offsetof(_cc708_window_attr, border_color) == 36, "border colour");
static_assert(offsetof(_cc708_window_attr, border_type_low) == 38, "border low bits");
static_assert(sizeof(_cc708_pen_attr) == 24, "pen attributes");
static_assert(offsetof(_cc708_pen_attr, underline) == 20, "pen underline");
static_assert(sizeof(_cc708_pen_color) == 20, "pen colour");
static_assert(sizeof(_cc708_cell) == 4, "708 cell");

static_assert(offsetof(_cc708_tv_window, window_id) == 2, "window id");
static_assert(offsetof(_cc708_tv_window, anchor_vertical) == 12, "anchor vertical");
static_assert(offsetof(_cc708_tv_window, anchor_horizontal) == 16, "anchor horizontal");
static_assert(offsetof(_cc708_tv_window, row_count) == 18, "row count");
static_assert(offsetof(_cc708_tv_window, anchor_point) == 20, "anchor point");
static_assert(offsetof(_cc708_tv_window, column_count) == 24, "column count");
static_assert(offsetof(_cc708_tv_window, window_style) == 28, "window style");
static_assert(offsetof(_cc708_tv_window, last_definition) == 30, "last definition");
// The embedded records follow one another without gaps: 36 + 40 = 76, 76 + 24 = 100 and 100 + 20 =
// 120. Resizing one shifts everything after it.
static_assert(offsetof(_cc708_tv_window, attributes) == 36, "attributes");
static_assert(offsetof(_cc708_tv_window, pen_attributes) == 76, "pen attributes");
static_assert(offsetof(_cc708_tv_window, pen_color) == 100, "pen colour");
static_assert(offsetof(_cc708_tv_window, cursor_row) == 120, "cursor row");
static_assert(offsetof(_cc708_tv_window, cursor_column) == 122, "cursor column");
// The fields before it end at 124, which suits a 4-byte pointer, but an 8-byte pointer needs a
// multiple of 8 and is padded to 128. Fifteen row pointers then take 60 or 120 bytes, giving 184
// and 248 for the next field.
static_assert(offsetof(_cc708_tv_window, row_text) == CC_WIDTH(124, 128), "row text");
static_assert(offsetof(_cc708_tv_window, cell_colors) == CC_WIDTH(184, 248), "cell colours");
// The colour table takes 63000 bytes at either width, which is 15 x 210 entries of 20 bytes. The
// attribute table after it takes 75600, or 15 x 210 entries of 24.
static_assert(offsetof(_cc708_tv_window, cell_attributes) == CC_WIDTH(63184, 63248), "cell attributes");
static_assert(offsetof(_cc708_tv_window, rows_allocated) == CC_WIDTH(138784, 138848), "rows allocated");
static_assert(offsetof(_cc708_tv_window, empty) == CC_WIDTH(138786, 138850), "empty");
// The 64-bit fields end at 138852 and are padded to 138856, so that the row pointers stay aligned
// in an array of windows.
static_assert(sizeof(_cc708_tv_window) == CC_WIDTH(138788, 138856), "window");
static_assert(sizeof(_cc708_tv_window_screen) == CC_WIDTH(1110308, 1110856), "screen");

static_assert(offsetof(_cc_font, face) == CC_WIDTH(4, 8), "font face");
static_assert(offsetof(_cc_font, error) == CC_WIDTH(8, 16), "font error");
static_assert(offsetof(_cc_font, font_path) == CC_WIDTH(10, 18), "font path");
static_assert(offsetof(_cc_font, memory_font) == CC_WIDTH(140, 152), "memory font");
static_assert(offsetof(_cc_font, memory_font_size) == CC_WIDTH(144, 160), "memory font size");
static_assert(offsetof(_cc_font, glyph_height) == CC_WIDTH(148, 164), "glyph height");
static_assert(offsetof(_cc_font, glyph_width) == CC_WIDTH(150, 166), "glyph width");
static_assert(offsetof(_cc_font, scale) == CC_WIDTH(152, 168), "scale");
static_assert(offsetof(_cc_font, current_foreground) == CC_WIDTH(154, 170), "current foreground");
static_assert(offsetof(_cc_font, current_background) == CC_WIDTH(158, 174), "current background");
static_assert(offsetof(_cc_font, italic) == CC_WIDTH(162, 178), "italic");
static_assert(offsetof(_cc_font, underline) == CC_WIDTH(163, 179), "underline");
static_assert(offsetof(_cc_font, use_memory_font) == CC_WIDTH(164, 180), "use memory font");
// An odd offset is possible only while _cc_color has an alignment of 1. Storing the colour as one
// 32-bit integer would move it to 168 and shift the flags behind it.
static_assert(offsetof(_cc_font, user_foreground) == CC_WIDTH(165, 181), "user foreground");
static_assert(offsetof(_cc_font, user_background) == CC_WIDTH(169, 185), "user background");
static_assert(offsetof(_cc_font, user_foreground_on) == CC_WIDTH(173, 189), "user foreground on");
static_assert(offsetof(_cc_font, user_background_on) == CC_WIDTH(174, 190), "user background on");
static_assert(sizeof(_cc_font) == CC_WIDTH(176, 192), "font record");

static_assert(offsetof(_cc_screen, size) == 4, "screen size");
static_assert(offsetof(_cc_screen, pixels) == 8, "screen pixels");

static_assert(offsetof(_cc708_decoder, context708) == CC_WIDTH(4, 8), "708 context");
static_assert(offsetof(_cc708_decoder, context608) == CC_WIDTH(8, 16), "608 context");
static_assert(offsetof(_cc708_decoder, packet) == CC_WIDTH(12, 24), "packet");
static_assert(offsetof(_cc708_decoder, packet_bytes) == CC_WIDTH(140, 152), "packet bytes");
static_assert(offsetof(_cc708_decoder, packet_sequence) == CC_WIDTH(142, 154), "packet sequence");
static_assert(offsetof(_cc708_decoder, decode708) == CC_WIDTH(144, 156), "decode 708");
static_assert(offsetof(_cc708_decoder, decode608) == CC_WIDTH(145, 157), "decode 608");
static_assert(offsetof(_cc708_decoder, output608) == CC_WIDTH(148, 160), "608 output");
// The 608 grid in front is 9860 bytes long. 148 + 9860 = 10008 can be used as it is, while 160 +
// 9860 = 10020 is rounded up to 10024 for the 8-byte pointers in the windows.
static_assert(offsetof(_cc708_decoder, output708) == CC_WIDTH(10008, 10024), "708 output");
