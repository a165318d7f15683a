// The build-information text: a string resource of this library's module
// in which "$" and a letter stand for facts of the build, filled in by the
// build (see this folder's CMakeLists).

#include <vector>

#include "zs/system/w32assist.h"
#include "zqplatform/dialog.h"
#include "zqplatform/libloader.h"

#ifndef ZS_BUILD_NUMBER
#define ZS_BUILD_NUMBER 0
#endif
#ifndef ZS_PROGRAM_VERSION
#define ZS_PROGRAM_VERSION "0.0"
#endif
#ifndef ZS_COMPILER_NAME
#define ZS_COMPILER_NAME "unknown compiler"
#endif

// The library's own line about itself.
ZQ_STRING_RESOURCE(32000) = u"$n $v (build $b, $c, $p, compiled with $k)";

namespace {

const char kProgramName[] = "Zenquill Capture SDK";

HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)(const void*)&OwnModule, &module);
  return module;
}

void AppendAscii(ZSStringW& s, const char* text) {
  for (; *text; ++text) s += (WCHAR)(unsigned char)*text;
}

}  // namespace

ZSStringW ZSGetBuildInfo(UINT id, bool expand) {
  // The resource's length is not known in advance: grow until it fits.
  std::vector<WCHAR> buffer(256);
  int n;
  for (;;) {
    n = LoadStringW(OwnModule(), id, buffer.data(), (int)buffer.size());
    if (n < (int)buffer.size() - 1 || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (n <= 0) return ZSStringW();
  ZSStringW text(buffer.data(), (size_t)n);
  if (!expand) return text;

  ZSStringW out;
  for (size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c != u'$' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    switch (text[i + 1]) {
      case u'C':
      case u'c':
#ifdef NDEBUG
        AppendAscii(out, "release");
#else
        AppendAscii(out, "debug");
#endif
        break;
      case u'b': out.append_format(u"%d", (int)ZS_BUILD_NUMBER); break;
      case u'k': AppendAscii(out, ZS_COMPILER_NAME); break;
      case u'n': AppendAscii(out, kProgramName); break;
      case u'p': AppendAscii(out, "80x86"); break;
      case u's': break;
      case u'v': AppendAscii(out, ZS_PROGRAM_VERSION); break;
      default:
        // Not one of ours: kept as it stands.
        out += c;
        continue;
    }
    ++i;
  }
  return out;
}
