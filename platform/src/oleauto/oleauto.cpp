// BSTR and VARIANT, and the recorder behind the modal property frame.

#include <mutex>

#include "zqplatform/oleauto.h"
#include "zqsim/oleauto.h"

// A BSTR is task memory: a 4-byte byte count, the text, a terminator.
extern "C" BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  // With two-byte characters, 3 characters take 4 + 4 * 2 = 12 bytes. The cast to size_t comes
  // before the + 1, so a count of 0xFFFFFFFF does not wrap to zero there.
  auto* block = (BYTE*)CoTaskMemAlloc(sizeof(DWORD) + ((size_t)chars + 1) * sizeof(OLECHAR));
  if (!block) return nullptr;
  DWORD bytes = chars * (DWORD)sizeof(OLECHAR);
  memcpy(block, &bytes, sizeof(bytes));
  // Callers hold a pointer past the count, so SysFreeString and SysStringLen step back by the same
  // four bytes to reach the block.
  auto* s = (BSTR)(block + sizeof(DWORD));
  // With a null text the characters stay unset and only the terminator is written; the caller
  // fills them in.
  if (text && chars) memcpy(s, text, (size_t)chars * sizeof(OLECHAR));
  s[chars] = 0;
  return s;
}
extern "C" BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, (UINT)zq_wcslen(text));
}
extern "C" void SysFreeString(BSTR text) {
  if (text) CoTaskMemFree((BYTE*)text - sizeof(DWORD));
}
extern "C" UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  DWORD bytes;
  memcpy(&bytes, (BYTE*)text - sizeof(DWORD), sizeof(bytes));
  // The length comes from the stored byte count, so null characters inside the text are counted
  // too.
  return bytes / sizeof(OLECHAR);
}

extern "C" void VariantInit(VARIANTARG* v) {
  if (!v) return;
  memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}
extern "C" HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  // Strings and IUnknown pointers are the only contents released here; a value of another type is
  // just zeroed.
  if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
  memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
  return S_OK;
}
extern "C" HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  // Without this return, clearing dst would free the very string about to be copied.
  if (dst == src) return S_OK;
  VariantClear(dst);
  *dst = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    // The assignment above left both variants pointing at one string, which two clears would free
    // twice. Passing the stored length keeps embedded nulls.
    dst->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!dst->bstrVal) {
      dst->vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
  }
  // Both variants now hold the pointer; this reference pairs with the Release in VariantClear.
  if (src->vt == VT_UNKNOWN && src->punkVal) src->punkVal->AddRef();
  return S_OK;
}

namespace {
std::mutex g_frameLock;
int g_frameCalls = 0;
zqsim::PropertyFrameCall g_lastFrame;
HRESULT g_frameResult = S_OK;
}  // namespace

extern "C" HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, LPCOLESTR caption, ULONG objects, IUnknown** units,
                                          ULONG pages, const CLSID* pageClsids, LCID, DWORD, LPVOID) {
  if ((objects && !units) || (pages && !pageClsids)) return E_POINTER;
  std::lock_guard<std::mutex> lk(g_frameLock);
  ++g_frameCalls;
  // Starting from a blank record keeps an earlier caption from showing up when this call passes
  // none.
  g_lastFrame = zqsim::PropertyFrameCall();
  g_lastFrame.owner = owner;
  g_lastFrame.objects = objects;
  g_lastFrame.pages = pages;
  if (caption) {
    int n = WideCharToMultiByte(CP_UTF8, 0, caption, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: "Abc" gives 4, the string is sized to 4 and pop_back
    // leaves 3. A count of 1 is an empty caption.
    if (n > 1) {
      g_lastFrame.caption.resize((size_t)n);
      WideCharToMultiByte(CP_UTF8, 0, caption, -1, &g_lastFrame.caption[0], n, nullptr, nullptr);
      g_lastFrame.caption.pop_back();
    }
  }
  return g_frameResult;
}

namespace zqsim {
int PropertyFrameCallCount() {
  std::lock_guard<std::mutex> lk(g_frameLock);
  return g_frameCalls;
}
PropertyFrameCall LastPropertyFrameCall() {
  std::lock_guard<std::mutex> lk(g_frameLock);
  return g_lastFrame;
}
void ResetPropertyFrameCalls() {
  std::lock_guard<std::mutex> lk(g_frameLock);
  g_frameCalls = 0;
  g_lastFrame = PropertyFrameCall();
  g_frameResult = S_OK;
}
void SetPropertyFrameResult(HRESULT hr) {
  std::lock_guard<std::mutex> lk(g_frameLock);
  g_frameResult = hr;
}
}  // namespace zqsim
