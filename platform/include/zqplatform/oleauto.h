// OLE automation and object-linking pieces of the stand-in: BSTR and VARIANT,
// property bags, bind contexts and monikers, property pages and the modal
// property frame.
#pragma once

#include "zqplatform/com.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef DWORD LCID;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(void*) != 8 || sizeof(VARIANT) == 24, "VARIANT is 24 bytes on 64-bit");

#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define MK_E_SYNTAX ((HRESULT)0x800401E4L)
#define MK_E_NOOBJECT ((HRESULT)0x800401E5L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)

extern "C" {
// A BSTR carries its byte length in the 4 bytes before the text and is
// always terminated.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
}

DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);

struct IErrorLog : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR propName, void* excepInfo) = 0;
};
ZQ_DECLARE_IID(IErrorLog, IID_IErrorLog)

struct IPropertyBag : public IUnknown {
  // Reads a named value; a VARIANT of type VT_EMPTY takes the stored type.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR propName, VARIANT* value, IErrorLog* errorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR propName, VARIANT* value) = 0;
};
ZQ_DECLARE_IID(IPropertyBag, IID_IPropertyBag)

struct IBindCtx : public IUnknown {};
ZQ_DECLARE_IID(IBindCtx, IID_IBindCtx)

// The moniker operations the system uses: binding to the named object or to
// its storage, and the display name that parses back into the moniker.
struct IMoniker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  // The name is task memory (CoTaskMemFree).
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* name) = 0;
};
ZQ_DECLARE_IID(IMoniker, IID_IMoniker)

struct IEnumMoniker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** out) = 0;
};
ZQ_DECLARE_IID(IEnumMoniker, IID_IEnumMoniker)

extern "C" {
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** out);
// Turns a display name back into its moniker: device names ("@device:...")
// give a device moniker; anything else is MK_E_SYNTAX.
HRESULT MkParseDisplayName(IBindCtx* bc, LPCOLESTR name, ULONG* eaten, IMoniker** out);
}

// Property pages
struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory
};
struct ISpecifyPropertyPages : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
};
ZQ_DECLARE_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages)

extern "C" {
// Shows a modal frame with the pages for the objects. Here no window
// appears: the call is recorded for tests (zqsim/oleauto.h) and returns the
// result they configured (S_OK by default).
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objects, IUnknown** units,
                               ULONG pages, const CLSID* pageClsids, LCID lcid, DWORD reserved, LPVOID reserved2);
}
