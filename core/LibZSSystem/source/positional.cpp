// Positional formatter for wide text.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zs/system/text.h"
#include "zs/system/zsstl.h"

namespace {

// A C integer literal: leading 0 octal, 0x hexadecimal.
long ReadNumber(const WCHAR*& p) {
  // Gathers every character that could belong to a literal, then lets strtol with base 0 decide
  // how many really do. In ".2f" it gathers "2f", but strtol stops after the 2, so f is left as
  // the conversion letter. With no digits the result is 0 and p stays put.
  std::string digits;
  const WCHAR* q = p;
  while ((*q >= u'0' && *q <= u'9') || (*q >= u'a' && *q <= u'f') || (*q >= u'A' && *q <= u'F') || *q == u'x' ||
         *q == u'X')
    digits.push_back((char)*q++);
  char* end = nullptr;
  long v = strtol(digits.c_str(), &end, 0);
  p += end - digits.c_str();
  return v;
}

template <class T>
std::string Fmt(const std::string& spec, T v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The first pass only measures. The second writes n characters plus a terminator, which lands in
  // the string's own terminator slot.
  int n = snprintf(nullptr, 0, spec.c_str(), v);
  std::string out(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) snprintf(&out[0], (size_t)n + 1, spec.c_str(), v);
#pragma GCC diagnostic pop
  return out;
}

}  // namespace

// Expands format with arguments taken through a cursor. argv holds pointers to the values, not the
// values themselves, so even a string argument is a pointer to a string pointer. Each conversion
// builds its bare text, and the shared code at the loop's end adds precision zeros and width
// padding.
ZSStringW ZSTextFormatPositional(const WCHAR* format, int args, const void* const* argv) {
  ZSInlineVector<WCHAR> out;
  int cursor = 0;
  auto next = [&]() -> const void* {
    // Running out of arguments yields null without moving the cursor; the conversions below turn
    // that into zero or empty text.
    if (cursor < 0 || cursor >= args) return nullptr;
    return argv[cursor++];
  };
  const WCHAR* p = format;
  while (*p) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    // A lone % at the end of the format is dropped.
    if (!*p) break;
    if (*p == u'[') {
      ++p;
      // The index is zero-based and moves the cursor for good: after %[1]d, a plain %d reads
      // argument 2. An index out of range leaves the cursor where it was.
      long id = ReadNumber(p);
      ZS_ASSERT(id >= 0 && id < args);
      if (id >= 0 && id < args) cursor = (int)id;
      ZS_ASSERT(*p == u']');
      if (*p) ++p;
    }
    bool left = false, zero = false, plus = false, space = false, alt = false;
    // Flags may come in any order and repeat. Leading zeros are consumed here, so a literal width
    // starts with 1 to 9.
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') zero = true;
      else if (*p == u'+') plus = true;
      else if (*p == u' ') space = true;
      else if (*p == u'#') alt = true;
      else break;
    }
    int width = 0;
    if (*p == u'*') {
      // A * takes its int from the same cursor, so width and precision arguments come before the
      // value.
      const int* w = (const int*)next();
      width = w ? *w : 0;
      ++p;
    } else if (*p >= u'1' && *p <= u'9') {
      width = (int)ReadNumber(p);
    }
    // -1 means no precision was given; a dot without digits gives 0.
    int precision = -1;
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        const int* pr = (const int*)next();
        precision = pr ? *pr : -1;
        ++p;
      } else {
        precision = (int)ReadNumber(p);
      }
    }
    enum { kInt, kLong, kInt64, kShort } len = kInt;
    if (*p == u'l') {
      ++p;
      len = kLong;
      if (*p == u'l') {
        ++p;
        len = kInt64;
      }
    } else if (*p == u'h') {
      ++p;
      len = kShort;
    }
    WCHAR conv = *p;
    // A format that ends inside a specification produces nothing for it.
    if (!conv) break;
    ++p;
    std::u16string text;
    // Precision zeros are kept apart from text so that they go between the padding and the digits.
    // For %5.3d with 7, text is "7", zeros is 2 and pad is 5 - 2 - 1 = 2, giving two spaces and
    // 007.
    int zeros = 0;
    std::string flags;
    if (alt) flags += "#";
    if (space) flags += " ";
    if (plus) flags += "+";
    // Reads through the pointer at the width named by the length prefix, so the prefix must match
    // the type of the caller's variable.
    auto readInt = [&](const void* v) -> long long {
      if (!v) return 0;
      switch (len) {
        case kLong: return *(const long*)v;
        case kInt64: return *(const long long*)v;
        case kShort: return *(const short*)v;
        default: return *(const int*)v;
      }
    };
    switch (conv) {
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G': {
        const double* v = (const double*)next();
        std::string spec = "%" + flags;
        // Width is not passed on, since padding is applied below. Both the precision and the
        // finished text are capped at 256.
        if (precision >= 0) spec += "." + std::to_string(precision > 256 ? 256 : precision);
        spec.push_back((char)conv);
        std::string s = Fmt(spec, v ? *v : 0.0);
        if (s.size() > 256) s.resize(256);
        text.assign(s.begin(), s.end());
        break;
      }
      case u'd':
      case u'i':
      case u'o':
      case u'u':
      case u'x':
      case u'X': {
        long long v = readInt(next());
        bool isSigned = conv == u'd' || conv == u'i';
        std::string spec = "%" + flags + "ll";
        spec.push_back((char)conv);
        std::string s;
        // Signed values print from the widened long long. Unsigned ones are first cut back to
        // their own width, or a short of -1 under %hx would print sixteen f digits instead of
        // ffff.
        if (isSigned)
          s = Fmt(spec, v);
        else
          s = Fmt(spec, len == kInt64 ? (unsigned long long)v
                        : len == kShort ? (unsigned long long)(unsigned short)v
                                        : (unsigned long long)(unsigned int)v);
        text.assign(s.begin(), s.end());
        if (precision > (int)text.size()) zeros = precision - (int)text.size();
        break;
      }
      case u'c': {
        const void* v = next();
        // The h prefix selects an ANSI character, which is converted to UTF-16; otherwise the
        // argument is already a WCHAR.
        if (len == kShort) {
          char c[2] = {v ? *(const char*)v : (char)0, 0};
          WCHAR w[4];
          int n = ZSTextAnsiToWide(w, 4, c, 1);
          text.assign(w, w + (n > 0 ? n : 0));
        } else {
          text.push_back(v ? *(const WCHAR*)v : 0);
        }
        break;
      }
      case u's': {
        const void* v = next();
        if (len == kShort) {
          const char* s = v ? *(const char* const*)v : nullptr;
          if (s) {
            size_t n = strlen(s);
            // For ANSI strings precision counts source bytes before conversion; for wide strings
            // it counts UTF-16 units.
            if (precision >= 0 && (size_t)precision < n) n = (size_t)precision;
            ZSStringW w = ZSTextAnsiToWide(s, (int)n);
            text.assign(w.c_str(), w.size());
          }
        } else {
          const WCHAR* s = v ? *(const WCHAR* const*)v : nullptr;
          if (s) {
            size_t n = 0;
            while (s[n] && (precision < 0 || n < (size_t)precision)) ++n;
            text.assign(s, n);
          }
        }
        break;
      }
      case u'n': {
        int* target = (int*)const_cast<void*>(next());
        // Stores the number of units written so far, then continues the outer loop to bypass
        // padding, as there is no text.
        if (target) *target = (int)out.size();
        continue;
      }
      case u'p': {
        const void* const* v = (const void* const*)next();
        std::string s = Fmt(std::string("%p"), v ? *v : nullptr);
        text.assign(s.begin(), s.end());
        break;
      }
      case u'z': {
        WCHAR what = *p;
        if (what) ++p;
        // Only %zs is a size. Any other letter after z is consumed without taking an argument and
        // yields empty text, though width still pads it.
        if (what != u's') break;
        long long v = readInt(next());
        std::string s;
        if (v < 0) {
          // A negative size keeps its sign and the unit of its magnitude.
          s = "-";
          // INT64_MIN has no positive counterpart, so INT64_MAX stands in and prints as -8388607
          // TB.
          v = v == INT64_MIN ? INT64_MAX : -v;
        } else if (plus) {
          s = "+";
        } else if (space) {
          s = " ";
        }
        // A unit is kept until the value reaches ten of the next one, and the shifts truncate:
        // 10239 stays "10239 bytes", while 10240 becomes "10 KB".
        if (v < 10240) s += std::to_string((int)v) + " bytes";
        else if (v < 10485760ll) s += std::to_string((int)(v >> 10)) + " KB";
        else if (v < (10ll << 30)) s += std::to_string((int)(v >> 20)) + " MB";
        else if (v < (10ll << 40)) s += std::to_string((int)(v >> 30)) + " GB";
        else s += std::to_string((int)(v >> 40)) + " TB";
        text.assign(s.begin(), s.end());
        break;
      }
      default: break;
    }
    // Zero or negative means the text already fills the width; text is never cut to fit.
    int pad = width - zeros - (int)text.size();
    if (pad >= 1 && !left)
      for (int i = 0; i < pad; ++i) out.push_back(zero ? u'0' : u' ');
    for (int i = 0; i < zeros; ++i) out.push_back(u'0');
    for (WCHAR c : text) out.push_back(c);
    if (pad >= 1 && left)
      for (int i = 0; i < pad; ++i) out.push_back(u' ');
  }
  // The string is constructed from a bare pointer, so the buffer must be terminated.
  out.push_back(0);
  return ZSStringW(out.data());
}

// Collects the variadic pointers into an array, using the heap only above 15 arguments. Every
// variadic argument must be a pointer, and args must match their number. The list is consumed;
// va_end is left to the caller.
ZSStringW ZSTextFormatPositionalV(const WCHAR* format, int args, va_list list) {
  const void* local[15];
  std::vector<const void*> heap;
  const void** argv = local;
  if (args > 15) {
    heap.resize((size_t)args);
    argv = heap.data();
  }
  for (int i = 0; i < args; ++i) argv[i] = va_arg(list, const void*);
  return ZSTextFormatPositional(format, args, argv);
}

ZSStringW ZSTextFormatPositionalF(const WCHAR* format, int args, ...) {
  va_list ap;
  va_start(ap, args);
  ZSStringW s = ZSTextFormatPositionalV(format, args, ap);
  va_end(ap);
  return s;
}
