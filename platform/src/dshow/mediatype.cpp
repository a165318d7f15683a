// Media-type helpers of DirectShow.

#include "zqplatform/dshow.h"

// Manages the memory of media types: the format block and the pUnk reference belong to the
// structure, and copies get their own of each. FreeMediaType empties a structure without freeing
// it, while DeleteMediaType also frees one allocated as by CreateMediaType.
extern "C" void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk) mt->pUnk->Release();
  mt->pUnk = nullptr;
}

extern "C" void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(mt);
  CoTaskMemFree(mt);
}

extern "C" HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = (BYTE*)CoTaskMemAlloc(src->cbFormat);
    if (!dst->pbFormat) {
      // The plain assignment left dst sharing the source's pointers; clearing them keeps a later
      // free from releasing what src owns.
      dst->cbFormat = 0;
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
  } else {
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

extern "C" AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (!src) return nullptr;
  auto* mt = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}
