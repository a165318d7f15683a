// Base classes: the base property page.

#include <string>

#include "zqplatform/libloader.h"
#include "zqplatform/strmbase.h"

CBasePropertyPage::CBasePropertyPage(const char* name, LPUNKNOWN owner, int dialogId, int titleId)
    : CUnknown(name, owner),
      m_hwnd(nullptr),
      m_Dlg(nullptr),
      m_pPageSite(nullptr),
      m_bDirty(FALSE),
      m_TitleId(titleId),
      m_DialogId(dialogId),
      m_bObjectSet(FALSE) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd) {
    // The derived page is gone already: its dialog hears no more of it.
    SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
    DestroyWindow(m_hwnd);
  }
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HINSTANCE CBasePropertyPage::PageModule() {
  // The object's virtual table belongs to the most derived class, which the
  // module that defines the page holds.
  const void* vtable = *reinterpret_cast<void* const*>(static_cast<INonDelegatingUnknown*>(this));
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)vtable, &module);
  return (HINSTANCE)module;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return 1;
    page->m_Dlg = dialog;
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!page) return 0;
  return page->OnReceiveMessage(dialog, message, wParam, lParam);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (!rect) return E_POINTER;
  if (m_hwnd) return E_UNEXPECTED;
  m_hwnd = CreateDialogParamW(PageModule(), MAKEINTRESOURCEW(m_DialogId), parent, DialogProc, (LPARAM)this);
  if (!m_hwnd) return E_OUTOFMEMORY;
  OnActivate();
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  OnDeactivate();
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  WCHAR title[128];
  int n = LoadStringW(PageModule(), (UINT)m_TitleId, title, 128);
  auto* text = (LPOLESTR)CoTaskMemAlloc(((size_t)n + 1) * sizeof(WCHAR));
  if (!text) return E_OUTOFMEMORY;
  memcpy(text, title, ((size_t)n + 1) * sizeof(WCHAR));
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = text;
  // Dialog units of an 8-point dialog font: 4 per base width of 6 pixels and
  // 8 per base height of 13 pixels.
  int cx = 0, cy = 0;
  std::string name = "zqres_dialog_" + std::to_string(m_DialogId);
  if (auto* t = (const ZQ_DLGTEMPLATE*)(void*)GetProcAddress(PageModule(), name.c_str())) {
    cx = t->cx;
    cy = t->cy;
  }
  info->size.cx = cx * 6 / 4;
  info->size.cy = cy * 13 / 8;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !*objects) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*objects);
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Show(UINT command) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, (int)command);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}
