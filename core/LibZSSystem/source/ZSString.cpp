// Out-of-line parts of the strings: formatting.

#include "zs/system/ZSString.h"

#include <cstdio>
#include <string>

#include "zs/system/zsstl.h"

// Formats printf-style text and appends it to narrow or wide strings. The narrow version leaves
// the work to vsnprintf. The wide version goes through FormatWide, which parses the format itself,
// handles strings and characters directly, and passes numbers one at a time to the runtime's
// narrow formatter before widening the result. Both versions build the text apart from the target
// and append it at the end, so a failed or oversized result leaves the string as it was.
template <>
ZSStringT<char>& ZSStringT<char>::append_format_list(const char* fmt, va_list args) {
  // Short texts stay on the stack; longer ones take a heap buffer. Beyond
  // 65,536 characters nothing is appended.
  char scratch[2049];
  va_list ap;
  va_copy(ap, args);
  int n = vsnprintf(scratch, sizeof(scratch), fmt, ap);
  va_end(ap);
  if (n < 0) return *this;
  // vsnprintf returns the full length even when it cut the text. Up to 2048 characters the scratch
  // buffer holds it all plus the terminator; from 2049 on, the text is formatted again into the
  // heap buffer.
  if (n <= 2048) return append(scratch, scratch + n);
  if (n > 65536) return *this;
  ZSPodVector<char> heap;
  heap.resize((uint32_t)n + 1);
  va_copy(ap, args);
  int m = vsnprintf(heap.data(), heap.size(), fmt, ap);
  va_end(ap);
  if (m == n) append(heap.data(), heap.data() + m);
  return *this;
}

template <>
ZSStringT<WCHAR>& ZSStringT<WCHAR>::append_format_list(const WCHAR* fmt, va_list args) {
  // A separate string is filled first, because FormatWide may have written part of the text when
  // it fails. It also lets the arguments point into this string.
  ZSStringT<WCHAR> text;
  va_list ap;
  va_copy(ap, args);
  bool ok = zs_detail::FormatWide(text, fmt, ap);
  va_end(ap);
  if (ok && text.size() <= 65535) append(text);
  return *this;
}

namespace zs_detail {

namespace {

// Converts narrow text in the system's ANSI code page and appends it. maxBytes limits the source
// bytes, not the resulting characters, and a negative value means no limit. The source must be
// terminated even when a limit is given, since strlen runs first.
void AppendNarrow(ZSStringT<WCHAR>& out, const char* s, int maxBytes) {
  size_t n = strlen(s);
  if (maxBytes >= 0 && (size_t)maxBytes < n) n = (size_t)maxBytes;
  if (n == 0) return;
  // The first call only measures. As the length is passed explicitly, the count holds no
  // terminator, and the string grows by exactly w characters.
  int w = MultiByteToWideChar(CP_ACP, 0, s, (int)n, nullptr, 0);
  if (w <= 0) return;
  uint32_t old = out.size();
  out.resize(old + (uint32_t)w);
  MultiByteToWideChar(CP_ACP, 0, s, (int)n, out.begin() + old, w);
}

// One conversion of the runtime library's formatter, as long as it needs.
template <class T>
int Fmt(std::string& out, const char* spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Measures first, then prints. The string is given one extra character for the terminator that
  // snprintf writes, and is trimmed back to n afterwards.
  int n = snprintf(nullptr, 0, spec, value);
  if (n < 0) return n;
  out.resize((size_t)n + 1);
  snprintf(&out[0], (size_t)n + 1, spec, value);
#pragma GCC diagnostic pop
  out.resize((size_t)n);
  return n;
}

void Pad(ZSStringT<WCHAR>& out, int count, WCHAR c) {
  // A count of zero or less adds nothing, so callers may pass a negative difference when the text
  // is already wider than the field.
  for (int i = 0; i < count; ++i) out.push_back(c);
}

}  // namespace

// Appends to out and returns false on an unknown conversion or a failed number, leaving in out
// what was written so far; the caller has to discard it. It walks a copy of args, so the caller's
// list is untouched, and that copy must be ended on each way out.
bool FormatWide(ZSStringT<WCHAR>& out, const WCHAR* fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  const WCHAR* p = fmt;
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
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') flags.push_back((char)*p++);
    int width = -1;
    if (*p == u'*') {
      width = va_arg(ap, int);
      // As in printf, a negative width taken from the arguments means left alignment: -5 becomes
      // the flag '-' and width 5.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else if (*p >= u'0' && *p <= u'9') {
      width = 0;
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        // A negative precision from the arguments counts as none given, because the later checks
        // all ask for zero or more.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
    }
    enum { kNone, kShort, kChar, kLong, kLongLong, kSize, kLongDouble } len = kNone;
    if (*p == u'h') {
      ++p;
      len = kShort;
      if (*p == u'h') {
        ++p;
        len = kChar;
      }
    } else if (*p == u'l') {
      ++p;
      len = kLong;
      if (*p == u'l') {
        ++p;
        len = kLongLong;
      }
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      p += 3;
      len = kLongLong;
    } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
      // "I32" marks a plain 32-bit int, so it is skipped and len stays at its default.
      p += 3;
    } else if (*p == u'z' || *p == u'j' || *p == u't') {
      ++p;
      len = kSize;
    } else if (*p == u'L') {
      ++p;
      len = kLongDouble;
    }
    WCHAR conv = *p;
    // A format that ends inside a conversion stops here. The text before it is kept and the call
    // still succeeds.
    if (!conv) break;
    ++p;
    bool left = flags.find('-') != std::string::npos;
    switch (conv) {
      case u's':
      case u'S': {
        ZSStringT<WCHAR> piece;
        // In a wide format "%s" takes a wide string and "%S" a narrow one. An h forces "%s" to
        // narrow and an l forces "%S" to wide, so "%hs" reads char text and "%ls" reads WCHAR
        // text.
        bool narrow = (conv == u's') ? (len == kShort) : (len != kLong);
        if (narrow) {
          const char* s = va_arg(ap, const char*);
          AppendNarrow(piece, s ? s : "(null)", precision);
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          if (!s) s = u"(null)";
          uint32_t n = ZSStringT<WCHAR>::Length(s);
          // The precision cuts wide text by characters, while in the narrow branch it counts
          // source bytes.
          if (precision >= 0 && (uint32_t)precision < n) n = (uint32_t)precision;
          piece.assign(s, s + n);
        }
        int padding = width - (int)piece.size();
        if (!left) Pad(out, padding, u' ');
        out.append(piece);
        if (left) Pad(out, padding, u' ');
        break;
      }
      case u'c':
      case u'C': {
        // Characters arrive as int, because smaller integer types are promoted when passed through
        // an ellipsis.
        int v = va_arg(ap, int);
        ZSStringT<WCHAR> piece;
        bool narrow = (conv == u'c') ? (len == kShort) : (len != kLong);
        if (narrow) {
          char c[2] = {(char)v, 0};
          AppendNarrow(piece, c, 1);
        } else {
          piece.push_back((WCHAR)v);
        }
        int padding = width - (int)piece.size();
        if (!left) Pad(out, padding, u' ');
        out.append(piece);
        if (left) Pad(out, padding, u' ');
        break;
      }
      case u'n': {
        int* target = va_arg(ap, int*);
        // Stores the number of WCHAR units in out so far, which equals the text of this call as
        // long as out was empty at the start.
        if (target) *target = (int)out.size();
        break;
      }
      case u'd':
      case u'i':
      case u'o':
      case u'u':
      case u'x':
      case u'X':
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
      case u'p': {
        // Rebuilds the conversion as a narrow format for the runtime. For example u"%08I64X"
        // yields the flag "0", width 8 and a 64-bit length, and becomes "%08llX".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        int n;
        std::string big;
        bool isFloat = conv != u'd' && conv != u'i' && conv != u'o' && conv != u'u' && conv != u'x' &&
                       conv != u'X' && conv != u'p';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (conv == u'p') {
          spec += "p";
          n = Fmt(big, spec.c_str(), va_arg(ap, void*));
        } else if (isFloat) {
          if (len == kLongDouble) {
            spec += "L";
            spec.push_back((char)conv);
            n = Fmt(big, spec.c_str(), va_arg(ap, long double));
          } else {
            // An l before a float conversion is dropped, as "%lf" and "%f" both take a double.
            spec.push_back((char)conv);
            n = Fmt(big, spec.c_str(), va_arg(ap, double));
          }
        } else {
          bool isSigned = conv == u'd' || conv == u'i';
          switch (len) {
            case kLongLong: spec += "ll"; break;
            case kLong: spec += "l"; break;
            case kSize: spec += "z"; break;
            case kShort: spec += "h"; break;
            case kChar: spec += "hh"; break;
            default: break;
          }
          spec.push_back((char)conv);
          // The type read here must match the size of the argument passed, or all later arguments
          // would be read from the wrong place. Short and char values were promoted to int, so
          // they share the last branch.
          if (len == kLongLong)
            n = isSigned ? Fmt(big, spec.c_str(), va_arg(ap, long long))
                         : Fmt(big, spec.c_str(), va_arg(ap, unsigned long long));
          else if (len == kLong)
            n = isSigned ? Fmt(big, spec.c_str(), va_arg(ap, long))
                         : Fmt(big, spec.c_str(), va_arg(ap, unsigned long));
          else if (len == kSize)
            n = Fmt(big, spec.c_str(), va_arg(ap, size_t));
          else
            n = isSigned ? Fmt(big, spec.c_str(), va_arg(ap, int))
                         : Fmt(big, spec.c_str(), va_arg(ap, unsigned));
        }
#pragma GCC diagnostic pop
        if (n < 0) {
          va_end(ap);
          return false;
        }
        for (int i = 0; i < n; ++i) out.push_back((WCHAR)(unsigned char)big[i]);
        break;
      }
      default:
        va_end(ap);
        return false;
    }
  }
  va_end(ap);
  return true;
}

}  // namespace zs_detail
