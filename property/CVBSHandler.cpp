// The analogue decoder handler.

#include "CVBSHandler.h"

// Answers signal, clipping and integer-setting requests for the analogue decoder through the
// PROPSETID_ZQ_CVBS property set. Signal queries read a fresh status from the driver with
// GetStatus. m_status is only the baseline for IsSignalChanged: it starts as zeros, OnAttach fills
// it, and each reported change replaces it.
CZQCVBSPropertyHandler::CZQCVBSPropertyHandler() { memset(&m_status, 0, sizeof(m_status)); }
CZQCVBSPropertyHandler::~CZQCVBSPropertyHandler() = default;

int CZQCVBSPropertyHandler::GetDeviceType() { return ZQP_DEVICE_TYPE_CVBS; }

HRESULT CZQCVBSPropertyHandler::GetStatus(CVBSStatus* status) {
  // Clearing first gives bytes the driver leaves unwritten a fixed value, which the memcmp in
  // IsSignalChanged relies on.
  memset(status, 0, sizeof(*status));
  return GetKsProperty(PROPSETID_ZQ_CVBS, 9, status, sizeof(*status), nullptr);
}

HRESULT CZQCVBSPropertyHandler::OnAttach() {
  HRESULT hr = CZQVideoPropertyHandler::OnAttach();
  if (FAILED(hr)) return hr;
  CVBSStatus s;
  // A failed status read does not fail the attach; the baseline is then simply not updated.
  if (SUCCEEDED(GetStatus(&s))) m_status = s;
  return S_OK;
}

HRESULT CZQCVBSPropertyHandler::IsSignalPresent() {
  CVBSStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  return (s.width && s.height) ? S_OK : S_FALSE;
}

HRESULT CZQCVBSPropertyHandler::IsSignalChanged() {
  CVBSStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  // Any differing byte counts as a change. Storing the new status consumes it, so a second call
  // with the same signal gives S_FALSE.
  if (memcmp(&s, &m_status, sizeof(s)) == 0) return S_FALSE;
  m_status = s;
  return S_OK;
}

HRESULT CZQCVBSPropertyHandler::GetSignalFormat(int* width, int* height, int* frameDuration) {
  CVBSStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  bool present = s.width && s.height;
  if (width) *width = present ? (int)s.width : 0;
  if (height) *height = present ? (int)s.height : 0;
  // In DirectShow's 100 ns units, 400000 is 25 frames a second and 333667 about 29.97.
  if (frameDuration) *frameDuration = present ? ((s.flags & 32) ? 400000 : 333667) : 0;
  return present ? S_OK : S_FALSE;
}

HRESULT CZQCVBSPropertyHandler::GetIntProperty(ULONG id, int* value) {
  if (!value) return E_POINTER;
  int32_t v = 0;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_CVBS, id, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  *value = v;
  return S_OK;
}

HRESULT CZQCVBSPropertyHandler::SetIntProperty(ULONG id, int value) {
  int32_t v = value;
  return SetKsProperty(PROPSETID_ZQ_CVBS, id, &v, sizeof(v));
}

HRESULT CZQCVBSPropertyHandler::IsSquarePixelMode() {
  int v = 0;
  HRESULT hr = GetIntProperty(5, &v);
  if (FAILED(hr)) return hr;
  return v ? S_OK : S_FALSE;
}

HRESULT CZQCVBSPropertyHandler::SetSquarePixelMode(int on) { return SetIntProperty(5, on); }

HRESULT CZQCVBSPropertyHandler::GetClip(int* left, int* top, int* width, int* height) {
  CVBSStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  CVBSClip c{};
  hr = GetKsProperty(PROPSETID_ZQ_CVBS, 7, &c, sizeof(c), nullptr);
  if (FAILED(hr)) return hr;
  if (left) *left = c.left;
  if (top) *top = c.top;
  // The driver stores margins, not sizes: a 720-wide signal with left 8 and right margin 8 gives
  // width 704.
  if (width) *width = (int)s.width - c.left - c.rightMargin;
  if (height) *height = (int)s.height - c.top - c.bottomMargin;
  return S_OK;
}

HRESULT CZQCVBSPropertyHandler::SetClip(int left, int top, int width, int height) {
  // The low bit of the combined value is set if any one of the four is odd.
  if ((left | top | width | height) & 1) return E_INVALIDARG;
  if (left < 0 || top < 0 || left > 128 || top > 128 || width < 512 || height < 320) return E_INVALIDARG;
  CVBSStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  CVBSClip c;
  c.left = left;
  // The reverse of GetClip: 720 - 704 - 8 leaves a right margin of 8.
  c.rightMargin = (int32_t)s.width - width - left;
  c.top = top;
  c.bottomMargin = (int32_t)s.height - height - top;
  return SetKsProperty(PROPSETID_ZQ_CVBS, 7, &c, sizeof(c));
}
