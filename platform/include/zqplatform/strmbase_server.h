// DirectShow base classes of the stand-in, continued: class-factory
// templates, the class factory, the in-process server entry points with
// COM and filter registration, and the base property page. Included by
// strmbase.h.
//
// A server module defines its table of templates and exports DllMain,
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer by calling the AMovieDll... functions below with that
// table and its own module handle.
#pragma once

// Included on its own, it brings the base classes it continues first.
#include "zqplatform/strmbase.h"

#include "zqplatform/dialog.h"
#include <atomic>

#include "zqplatform/olectl.h"

// Filter registration data.
struct AMOVIESETUP_MEDIATYPE {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
struct AMOVIESETUP_PIN {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nTypes;
  const AMOVIESETUP_MEDIATYPE* lpTypes;
};
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000

// The filter mapper keeps each registered filter under
// Software\Classes\CLSID\{CLSID_LegacyAmFilterCategory}\Instance\{clsid} with
// the values FriendlyName, CLSID and FilterData. FilterData is little-endian:
// DWORD version (2), DWORD merit, DWORD pin count, then per pin DWORD flags
// (REG_PINFLAG_*), DWORD type count, then per type the major and minor GUIDs
// (16 bytes each, a null GUID for none).
DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
            0x86);
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* result);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, clsid); }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) const { return m_lpfnNew(outer, result); }
};

// Creates objects of one template; counts among the server's objects while
// it lives, and its LockServer keeps the server loaded.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* t);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
  static BOOL IsLocked();

 private:
  std::atomic<long> m_cRef{0};
  const CFactoryTemplate* m_pTemplate;
};

// Base-class objects alive in the process (filters, pins, pages, allocators,
// class factories).
long AMovieLiveObjects();

// The entry points a server exports, over its template table.
BOOL AMovieDllEntryPoint(const CFactoryTemplate* templates, int count, HINSTANCE module, ULONG reason,
                         LPVOID reserved);
HRESULT AMovieDllGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                                void** ppv);
// S_OK when no base-class object is alive and no server lock is held.
HRESULT AMovieDllCanUnloadNow();
// Registers (or removes) every template as an in-process class of the module
// with the "Both" threading model, and the filters among them with the
// filter mapper.
HRESULT AMovieDllRegisterServer2(HMODULE module, const CFactoryTemplate* templates, int count, BOOL doRegister);

// ---------------------------------------------------------------------------
// Base property page: the dialog of its module's template, created when the
// page is activated, with messages handed to OnReceiveMessage.

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(const char* name, LPUNKNOWN owner, int dialogId, int titleId);
  ~CBasePropertyPage() override;
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  virtual INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT command) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

 protected:
  // The module whose dialog template and title string the page uses: the
  // one that holds the page class.
  HINSTANCE PageModule();
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd;
  HWND m_Dlg;
  IPropertyPageSite* m_pPageSite;
  BOOL m_bDirty;
  int m_TitleId;
  int m_DialogId;
  BOOL m_bObjectSet;
};
