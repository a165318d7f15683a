// Exported functions of the caption renderer library. Pixels are 4 bytes in
// the order B, G, R, A; every function that draws clears its target first.
#ifndef ZQ_CAPTION_PAINT_H
#define ZQ_CAPTION_PAINT_H

#include "CaptionRecords.h"

// Declares the C entry points through which a caller draws caption grids and windows into pixel
// memory. A draw call takes a render context from KRCreateRender, a font record and a target,
// which is either a _cc_screen or a raw buffer, optionally limited to an area. C linkage keeps the
// exported names unmangled, and default visibility exports them even when the build hides symbols.
#define CC_PAINT_API extern "C" __attribute__((visibility("default")))

CC_PAINT_API _cc_render* KRCreateRender();
CC_PAINT_API void KRDestoryRender(_cc_render* render);
// The 608 draw calls load the font themselves at the size they need. Unload it before its render
// context is destroyed.
CC_PAINT_API bool KRLoadFont(_cc_font* font, _cc_render* render);
CC_PAINT_API void KRUnLoadFont(_cc_font* font, _cc_render* render);
CC_PAINT_API _cc_screen* KRCreateCCScreen(int width, int height);
CC_PAINT_API void KRDestoryCCScreen(_cc_screen* screen);

CC_PAINT_API _CC_RESULT KRRenderCC608Screen(_cc_screen* screen, _cc608_buffer* grid, _cc_font* font,
                                            _cc_render* render);
// size counts bytes and must equal |width| x |height| x 4, so 640 x 480 needs 1,228,800; otherwise
// the buffer stays untouched.
CC_PAINT_API _CC_RESULT KRRenderCC608Buffer(uint8_t* pixels, int width, int height, int size, _cc608_buffer* grid,
                                            _cc_font* font, _cc_render* render);
// A positive height means a bottom-up buffer, a negative one a top-down buffer.
CC_PAINT_API _CC_RESULT KRRenderCC608BufferArea(uint8_t* pixels, int width, int height, int size, int x, int y,
                                                int w, int h, _cc608_buffer* grid, _cc_font* font,
                                                _cc_render* render);

CC_PAINT_API _CC_RESULT KRRenderCC708Screen(_cc_screen* screen, _cc708_tv_window_screen* windows, _cc_font* font,
                                            _cc_render* render);
CC_PAINT_API _CC_RESULT KRRenderCC708Buffer(uint8_t* pixels, int width, int height, int size,
                                            _cc708_tv_window_screen* windows, _cc_font* font, _cc_render* render);
CC_PAINT_API _CC_RESULT KRRenderCC708BufferArea(uint8_t* pixels, int width, int height, int size, int x, int y,
                                                int w, int h, _cc708_tv_window_screen* windows, _cc_font* font,
                                                _cc_render* render);

CC_PAINT_API void KRRenderCCSetBackgroundColor(_cc_font* font, bool on, _cc_color color);
CC_PAINT_API void KRRenderCCSetFontColor(_cc_font* font, bool on, _cc_color color);

#endif  // ZQ_CAPTION_PAINT_H
