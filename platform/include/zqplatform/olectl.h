// Property pages of OLE controls: the page and its site. The modal frame
// that hosts pages (OleCreatePropertyFrame) and ISpecifyPropertyPages are in
// oleauto.h.
#pragma once

#include "zqplatform/oleauto.h"

struct tagMSG;
typedef tagMSG* LPMSG;

// The two identifiers differ in one digit of the first field, 28D for the page and 28C for its
// site, so a mix-up is easy to overlook.
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

// Bits that a page passes to its site through OnStatusChange.
#define PROPPAGESTATUS_DIRTY 0x01
#define PROPPAGESTATUS_VALIDATE 0x02
#define PROPPAGESTATUS_CLEAN 0x04

// The caller frees the strings with CoTaskMemFree once GetPageInfo succeeds, so a page must hand
// out fresh copies, not literals.
struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory
  SIZE size;          // pixels
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

// The frame implements this side and the page calls it, the reverse of IPropertyPage.
struct IPropertyPageSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) = 0;
};
ZQ_DECLARE_IID(IPropertyPageSite, IID_IPropertyPageSite)
typedef IPropertyPageSite* LPPROPERTYPAGESITE;

// COM calls go by vtable slot, so reordering or inserting methods breaks callers built against the
// old layout. A frame sets the site and the objects before Activate, and a null site at the end
// makes the page release its reference.
struct IPropertyPage : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(UINT command) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) = 0;
  // S_OK means dirty and S_FALSE unchanged; both pass SUCCEEDED, so compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
  virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) = 0;
};
ZQ_DECLARE_IID(IPropertyPage, IID_IPropertyPage)
