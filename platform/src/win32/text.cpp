// Code-page conversion (the ANSI and OEM code pages are UTF-8 here) and the
// UTF-16 string helpers.

#include <cstdlib>
#include <string>

#include "zqplatform/win32.h"

namespace {

// Text is converted between UTF-8 and UTF-16, and NUL-terminated UTF-16 strings are measured,
// compared, copied and searched without the C library's wide functions. Both converters check
// their arguments and the code page first, build the whole result in a local string, and only then
// report its size or copy it out, so a failed call leaves the destination untouched. The lstr
// functions are thin wrappers over the zq_ helpers, which expect non-null, terminated strings and
// keep no state.
bool IsUtf8CodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_OEMCP || cp == CP_MACCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

// Decodes one code point; returns false for an invalid sequence (and
// consumes one byte).
bool DecodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& cp) {
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  int len;
  // The smallest code point that needs this length. Anything below it is an overlong form and is
  // refused further down: C0 80 decodes to 0, which is under 0x80.
  char32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    minimum = 0x10000;
  } else {
    ++i;
    return false;
  }
  // A sequence cut off by the end of the input fails here, before the loop could read past n. Only
  // the lead byte is consumed, so the bytes after it are examined again on their own.
  if (i + len > n) {
    ++i;
    return false;
  }
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Surrogates are not valid in UTF-8, and nothing above 0x10FFFF can be expressed as a UTF-16
  // pair.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  return true;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars) {
  if (!src || srcBytes == 0 || srcBytes < -1 || dstChars < 0 || (dstChars > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsUtf8CodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is counted, converted and included in the result. With an explicit
  // length nothing is appended, so the output is terminated only if the input was.
  size_t n = srcBytes == -1 ? strlen(src) + 1 : (size_t)srcBytes;
  const unsigned char* s = (const unsigned char*)src;
  std::u16string out;
  // One byte never yields more than one UTF-16 unit: four bytes make at most a pair, and an
  // invalid byte makes one U+FFFD. The string therefore does not grow while converting.
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    char32_t cp;
    if (!DecodeUtf8(s, n, i, cp)) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, whose upper ten bits
      // give D83D and lower ten bits DE00.
      cp -= 0x10000;
      out.push_back((char16_t)(0xD800 + (cp >> 10)));
      out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back((char16_t)cp);
    }
  }
  // A destination size of 0 asks only for the required number of units. The input is still fully
  // decoded, so invalid bytes are reported here too when the flag asks for it.
  if (dstChars == 0) return (int)out.size();
  if (out.size() > (size_t)dstChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return (int)out.size();
}

extern "C" int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                                   LPCSTR, LPBOOL usedDefaultChar) {
  if (!src || srcChars == 0 || srcChars < -1 || dstBytes < 0 || (dstBytes > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsUtf8CodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  size_t n = srcChars == -1 ? zq_wcslen(src) + 1 : (size_t)srcChars;
  std::string out;
  // Three bytes per unit is the upper bound, since a surrogate pair needs four bytes for its two
  // units.
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      // Rebuilds the code point from its pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
      // U+1F600. The extra increment skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // unpaired surrogate
    }
    if (cp < 0x80) {
      out.push_back((char)cp);
    } else if (cp < 0x800) {
      out.push_back((char)(0xC0 | (cp >> 6)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back((char)(0xE0 | (cp >> 12)));
      out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    } else {
      out.push_back((char)(0xF0 | (cp >> 18)));
      out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    }
  }
  if (dstBytes == 0) return (int)out.size();
  if (out.size() > (size_t)dstBytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(dst, out.data(), out.size());
  return (int)out.size();
}

extern "C" UINT GetACP(void) { return CP_UTF8; }
extern "C" UINT GetOEMCP(void) { return CP_UTF8; }

// --- UTF-16 helpers --------------------------------------------------------

size_t zq_wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
int zq_wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a && *a == *b) ++a, ++b;
  // The difference of the first unequal units, not a normalized -1 or 1. Order follows raw code
  // units, so it is not a linguistic order.
  return (int)*a - (int)*b;
}
int zq_wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    if (!a[i]) return 0;
  }
  return 0;
}
WCHAR zq_towlower(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return (WCHAR)(c + 32);
  // Covers the Latin-1 capitals, 32 below their small letters. 0xD7 is the multiplication sign and
  // has no case. Letters outside ASCII and Latin-1 come back unchanged.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return (WCHAR)(c + 32);
  return c;
}
WCHAR zq_towupper(WCHAR c) {
  if (c >= u'a' && c <= u'z') return (WCHAR)(c - 32);
  // 0xF7 is the division sign. 0xFF is left out because its capital lies outside Latin-1.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return (WCHAR)(c - 32);
  return c;
}
int zq_wcsicmp(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR x = zq_towlower(*a), y = zq_towlower(*b);
    if (x != y || !x) return (int)x - (int)y;
  }
}
int zq_wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = zq_towlower(a[i]), y = zq_towlower(b[i]);
    if (x != y) return (int)x - (int)y;
    if (!x) return 0;
  }
  return 0;
}
WCHAR* zq_wcscpy(WCHAR* dst, const WCHAR* src) {
  WCHAR* d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}
WCHAR* zq_wcslcpy(WCHAR* dst, const WCHAR* src, size_t dstChars) {
  if (dstChars == 0) return dst;
  size_t i = 0;
  // Stops one unit early to leave room for the terminator: with dstChars 4, "hello" becomes "hel".
  for (; i + 1 < dstChars && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}
WCHAR* zq_wcscat(WCHAR* dst, const WCHAR* src) {
  zq_wcscpy(dst + zq_wcslen(dst), src);
  return dst;
}
const WCHAR* zq_wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    // Testing for a match before the end lets a search for 0 return the terminator's address.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
const WCHAR* zq_wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}
const WCHAR* zq_wcsstr(const WCHAR* s, const WCHAR* find) {
  size_t n = zq_wcslen(find);
  if (n == 0) return s;
  // Near the end of s the comparison stops at the terminator, which differs from the remaining
  // units of find, so it does not read beyond the string.
  for (; *s; ++s)
    if (zq_wcsncmp(s, find, n) == 0) return s;
  return nullptr;
}
const WCHAR* zq_wcsistr(const WCHAR* s, const WCHAR* find) {
  size_t n = zq_wcslen(find);
  if (n == 0) return s;
  for (; *s; ++s)
    if (zq_wcsnicmp(s, find, n) == 0) return s;
  return nullptr;
}
WCHAR* zq_wcsdup(const WCHAR* s) {
  size_t n = zq_wcslen(s) + 1;
  // The copy belongs to the caller, who releases it with free. The result is null when the
  // allocation fails.
  WCHAR* d = (WCHAR*)malloc(n * sizeof(WCHAR));
  if (d) memcpy(d, s, n * sizeof(WCHAR));
  return d;
}

extern "C" int lstrlenW(LPCWSTR s) { return s ? (int)zq_wcslen(s) : 0; }
extern "C" int lstrlenA(LPCSTR s) { return s ? (int)strlen(s) : 0; }
extern "C" LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) { return zq_wcscpy(dst, src); }
extern "C" LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int maxChars) {
  // maxChars counts the terminator. Zero or a negative value leaves dst as it was.
  return maxChars > 0 ? zq_wcslcpy(dst, src, (size_t)maxChars) : dst;
}
extern "C" LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src) { return zq_wcscat(dst, src); }
extern "C" int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  int r = zq_wcscmp(a, b);
  // Reduces the unit difference to its sign, so callers see only -1, 0 or 1.
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
extern "C" int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  int r = zq_wcsicmp(a, b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
