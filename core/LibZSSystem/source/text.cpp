// Text conversion between UTF-16, the ANSI code page and UTF-8.

#include "zs/system/text.h"

#include "zs/system/zsstl.h"

// Converts text between UTF-16, the ANSI code page and UTF-8. The ANSI directions use the Windows
// conversion calls, either into a caller's buffer or into a string sized by a measuring pass
// first. UTF-8 is encoded and decoded here by hand, growing a vector as it goes. A negative length
// means the source is null-terminated, and returned counts leave the terminator out. With an
// explicit length the caller's buffer gets no added terminator, so the returned count must be
// used.
int ZSTextWideToAnsi(char* dst, int max_dst, const WCHAR* src, int max_src) {
  ZS_ASSERT_NOT_NULL(dst);
  ZS_ASSERT_NOT_NULL(src);
  ZS_ASSERT(max_dst > 0);
  if (!dst || !src || max_dst <= 0) return 0;
  *dst = 0;
  int n = WideCharToMultiByte(CP_ACP, 0, src, max_src, dst, max_dst, nullptr, nullptr);
  // With a negative length the system call counts the terminator too: "abc" reports 4 and becomes
  // 3.
  if (max_src < 0 && n > 0) --n;
  return n;
}

// Mirrors the wide-to-ANSI form; max_dst counts WCHARs, not bytes. Bad arguments and failed
// conversions both return 0.
int ZSTextAnsiToWide(WCHAR* dst, int max_dst, const char* src, int max_src) {
  ZS_ASSERT_NOT_NULL(dst);
  ZS_ASSERT_NOT_NULL(src);
  ZS_ASSERT(max_dst > 0);
  if (!dst || !src || max_dst <= 0) return 0;
  *dst = 0;
  int n = MultiByteToWideChar(CP_ACP, 0, src, max_src, dst, max_dst);
  if (max_src < 0 && n > 0) --n;
  return n;
}

int ZSTextWideToAnsiLength(const WCHAR* src, int length) {
  // Clears any stale error code, so that one seen after a 0 result does not come from an earlier
  // call.
  SetLastError(0);
  // A null destination of size 0 makes the call return the size needed without writing.
  int n = WideCharToMultiByte(CP_ACP, 0, src, length, nullptr, 0, nullptr, nullptr);
  if (length < 0 && n > 0) --n;
  return n;
}

int ZSTextAnsiToWideLength(const char* src, int length) {
  SetLastError(0);
  int n = MultiByteToWideChar(CP_ACP, 0, src, length, nullptr, 0);
  if (length < 0 && n > 0) --n;
  return n;
}

ZSStringA ZSTextWideToAnsi(const WCHAR* src, int length) {
  ZSStringA s;
  // A length of 0 must return here, because the system call treats it as an error.
  if (!src || length == 0) return s;
  int n = ZSTextWideToAnsiLength(src, length);
  if (n <= 0) return s;
  s.resize((uint32_t)n);
  // The string's own terminator slot takes the converted terminator.
  int done = WideCharToMultiByte(CP_ACP, 0, src, length, s.begin(), n + 1, nullptr, nullptr);
  if (length < 0 && done > 0) --done;
  // Both passes must agree; otherwise the result is emptied rather than left partly filled.
  if (done != n) s.clear();
  return s;
}

// Passing the size instead of -1 carries embedded nulls through the conversion.
ZSStringA ZSTextWideToAnsi(const ZSStringW& s) { return ZSTextWideToAnsi(s.c_str(), (int)s.size()); }

ZSStringW ZSTextAnsiToWide(const char* src, int length) {
  ZSStringW s;
  if (!src || length == 0) return s;
  int n = ZSTextAnsiToWideLength(src, length);
  if (n <= 0) return s;
  s.resize((uint32_t)n);
  // n + 1 leaves room for the terminator that a negative length also converts.
  int done = MultiByteToWideChar(CP_ACP, 0, src, length, s.begin(), n + 1);
  if (length < 0 && done > 0) --done;
  if (done != n) s.clear();
  return s;
}

ZSStringW ZSTextAnsiToWide(const ZSStringA& s) { return ZSTextAnsiToWide(s.c_str(), (int)s.size()); }

ZSStringA ZSTextWideToUTF8(const WCHAR* src, int length) {
  ZSPodVector<char> out;
  if (src) {
    if (length < 0) length = (int)ZSStringW::Length(src);
    for (int i = 0; i < length; ++i) {
      uint32_t c = src[i];
      // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200)
      // = 0x1F600. A high surrogate without its partner becomes a question mark.
      if (ZSIsHighSurrogate((WCHAR)c)) {
        if (i + 1 < length && ZSIsLowSurrogate(src[i + 1])) {
          c = 0x10000 + (((c & 0x3FF) << 10) | (src[i + 1] & 0x3FF));
          ++i;
        } else {
          ZS_ASSERT(false);
          c = '?';
        }
      }
      // The value picks one to four bytes, with six bits in each continuation byte. 0xE9 takes
      // two: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
      if (c < 0x80) {
        out.push_back((char)c);
      } else if (c < 0x800) {
        out.push_back((char)(0xC0 | (c >> 6)));
        out.push_back((char)(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        out.push_back((char)(0xE0 | (c >> 12)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
      } else {
        out.push_back((char)(0xF0 | ((c >> 18) & 7)));
        out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
      }
    }
  }
  // The size is passed along, so out needs no terminator.
  return ZSStringA(out.data(), out.size());
}

ZSStringA ZSTextWideToUTF8(const ZSStringW& s) { return ZSTextWideToUTF8(s.c_str(), (int)s.size()); }

// Decoding stops at the first malformed or cut-off sequence and returns what was decoded before
// it, so a short result can mean bad input.
ZSStringW ZSTextUTF8ToWide(const char* src, int length) {
  ZSPodVector<WCHAR> out;
  if (src) {
    if (length < 0) {
      ZS_ASSERT(length == -1);
      length = (int)strlen(src);
    }
    const unsigned char* s = (const unsigned char*)src;
    int i = 0;
    while (i < length) {
      uint32_t b = s[i++];
      uint32_t c;
      if (b < 0x80) {
        c = b;
      } else {
        if (b < 0xC0 || b > 0xF6) {
          ZS_ASSERT(false);  // a stray continuation byte or no lead byte at all
          break;
        }
        // The lead byte gives the number of continuation bytes, and the shifted mask strips its
        // length bits: 0x1F, 0x0F or 0x07. For C3 A9, extra is 1 and c starts at 3, then (3 << 6)
        // | 0x29 = 0xE9.
        int extra = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        c = b & (0x3F >> extra);
        bool ok = true;
        for (int k = 0; k < extra; ++k) {
          // The sequence runs past the end of the input; the check must come before the read.
          if (i >= length) {
            ok = false;
            break;
          }
          uint32_t t = s[i++];
          if ((t & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          c = (c << 6) | (t & 0x3F);
        }
        if (!ok) break;
      }
      if (c >= 0x10000) {
        // Values above 0xFFFF need two units: 0x1F600 leaves v = 0xF600, whose halves 0x3D and
        // 0x200 give D83D DE00.
        uint32_t v = c - 0x10000;
        out.push_back((WCHAR)(0xD800 + ((v >> 10) & 0x3FF)));
        out.push_back((WCHAR)(0xDC00 + (v & 0x3FF)));
      } else {
        out.push_back((WCHAR)c);
      }
    }
  }
  return ZSStringW(out.data(), out.size());
}

ZSStringW ZSTextUTF8ToWide(const ZSStringA& s) { return ZSTextUTF8ToWide(s.c_str(), (int)s.size()); }
