// Text conversion between UTF-16, the system's ANSI code page and UTF-8.
#pragma once

#include "zs/system/ZSString.h"

// Buffer forms: a length of -1 converts up to and including the terminator,
// which the result then does not count. 0 on failure (dst holds "").
int ZSTextWideToAnsi(char* dst, int max_dst, const WCHAR* src, int max_src);
int ZSTextAnsiToWide(WCHAR* dst, int max_dst, const char* src, int max_src);
int ZSTextWideToAnsiLength(const WCHAR* src, int length);
int ZSTextAnsiToWideLength(const char* src, int length);

ZSStringA ZSTextWideToAnsi(const WCHAR* src, int length);
ZSStringA ZSTextWideToAnsi(const ZSStringW& s);
ZSStringW ZSTextAnsiToWide(const char* src, int length);
ZSStringW ZSTextAnsiToWide(const ZSStringA& s);

ZSStringA ZSTextWideToUTF8(const WCHAR* src, int length);
ZSStringA ZSTextWideToUTF8(const ZSStringW& s);
ZSStringW ZSTextUTF8ToWide(const char* src, int length);
ZSStringW ZSTextUTF8ToWide(const ZSStringA& s);

inline bool ZSIsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool ZSIsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline int ZSTextUTF8UnitLength(WCHAR c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

// Positional formatting of wide text: every argument is passed as a pointer
// to its value; "%[n]" selects argument n for the next conversion, and "%zs"
// prints a byte count with its unit.
ZSStringW ZSTextFormatPositional(const WCHAR* format, int args, const void* const* argv);
ZSStringW ZSTextFormatPositionalV(const WCHAR* format, int args, va_list list);
ZSStringW ZSTextFormatPositionalF(const WCHAR* format, int args, ...);
