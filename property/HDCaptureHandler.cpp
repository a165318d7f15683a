// The HD capture handler.

#include "HDCaptureHandler.h"

#include <algorithm>

namespace {
// Turns each call into reads and writes of numbered driver properties, in one set for capture and
// one for HDMI. Settings are fetched from the driver on every call; the state kept here is
// m_statusWord, taken on attach, refreshed by IsSignalChanged and sent along with timing changes.
// The sampling methods first require input type 1 through CheckSamplingInput. Failed driver calls
// return their HRESULT, and several queries use S_FALSE for a plain "no".
constexpr DWORD kTimingFlags = 64;
// Lets callers pass null for results they do not want. T is deduced from both arguments, so the
// value must be cast to the exact pointed-to type.
template <typename T>
void Put(T* p, T v) {
  if (p) *p = v;
}
}  // namespace

// -1 stands in until OnAttach reads the first status word.
CZQHDCapturePropertyHandler::CZQHDCapturePropertyHandler() : m_statusWord(-1) {}
CZQHDCapturePropertyHandler::~CZQHDCapturePropertyHandler() = default;

int CZQHDCapturePropertyHandler::GetDeviceType() { return ZQP_DEVICE_TYPE_HD; }

HRESULT CZQHDCapturePropertyHandler::GetStatus(HDCaptureStatus* status) {
  // Cleared first, so fields the driver leaves unfilled read as zero.
  memset(status, 0, sizeof(*status));
  return GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 3, status, sizeof(*status), nullptr);
}

// The base class attaches first. The status word read here is the baseline, so IsSignalChanged
// reports only what changes afterwards; if it cannot be read, the attach fails.
HRESULT CZQHDCapturePropertyHandler::OnAttach() {
  HRESULT hr = CZQVideoPropertyHandler::OnAttach();
  if (FAILED(hr)) return hr;
  HDCaptureStatus s;
  hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  m_statusWord = (int)s.statusWord;
  return S_OK;
}

// Both answers are success codes, so callers must compare with S_OK; SUCCEEDED() is true without a
// signal as well.
HRESULT CZQHDCapturePropertyHandler::IsSignalPresent() {
  HDCaptureStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  return s.present ? S_OK : S_FALSE;
}

// Judges by the interlaced field alone and does not ask whether a signal is present.
HRESULT CZQHDCapturePropertyHandler::IsSignalProgressive() {
  HDCaptureStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  return s.interlaced ? S_FALSE : S_OK;
}

HRESULT CZQHDCapturePropertyHandler::IsSignalChanged() {
  HDCaptureStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  if ((int)s.statusWord == m_statusWord) return S_FALSE;
  // Storing the new word makes each change reported once: an immediate second call returns
  // S_FALSE. It also updates the word that SetClip and SetSamplingCount send.
  m_statusWord = (int)s.statusWord;
  return S_OK;
}

// Combines two records: height and frame duration come from the status, width from the timing
// property. Without a signal the outputs are zeroed and S_FALSE returned; after a failed read they
// are left untouched.
HRESULT CZQHDCapturePropertyHandler::GetSignalFormat(int* width, int* height, int* frameDuration) {
  HDCaptureStatus s;
  HRESULT hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  if (!s.present) {
    Put(width, 0);
    Put(height, 0);
    Put(frameDuration, 0);
    return S_FALSE;
  }
  HDCaptureTiming t{};
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t), nullptr);
  if (FAILED(hr)) return hr;
  Put(width, (int)t.samplesPerLine);
  Put(height, (int)s.lineCount);
  Put(frameDuration, (int)s.frameDuration);
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::IsAutoDetectInputType() {
  DWORD v = 0;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 13, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  return v ? S_OK : S_FALSE;
}

HRESULT CZQHDCapturePropertyHandler::SetAutoDetectInputType(int enable) {
  // Passed on as given, not reduced to 0 or 1. IsAutoDetectInputType treats any nonzero value as
  // on.
  DWORD v = (DWORD)enable;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 13, &v, sizeof(v));
}

HRESULT CZQHDCapturePropertyHandler::GetSupportedInputTypes(int* mask) {
  if (!mask) return E_POINTER;
  // The same record type as the mode properties, but only its value word is returned.
  HDCaptureModeRecord r{};
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 0, &r, sizeof(r), nullptr);
  if (FAILED(hr)) return hr;
  *mask = (int)r.value;
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::GetInputType(int* type) {
  if (!type) return E_POINTER;
  DWORD v = 0;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 1, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  *type = (int)v;
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::SetInputType(int type) {
  DWORD v = (DWORD)type;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 1, &v, sizeof(v));
}

// Mode records: the first word is sent as the device last reported it.
static HRESULT GetMode(CZQVideoPropertyHandler* h, ULONG id, HDCaptureModeRecord* r) {
  memset(r, 0, sizeof(*r));
  return h->GetKsProperty(PROPSETID_ZQ_HDCAPTURE, id, r, sizeof(*r), nullptr);
}
static HRESULT SetMode(CZQVideoPropertyHandler* h, ULONG id, DWORD value) {
  HDCaptureModeRecord r;
  // The record is read first so that its other word goes back unchanged. If the read fails, the
  // record is cleared again, since the failed call may have partly filled it, and the write is
  // still tried.
  if (FAILED(GetMode(h, id, &r))) memset(&r, 0, sizeof(r));
  r.value = value;
  return h->SetKsProperty(PROPSETID_ZQ_HDCAPTURE, id, &r, sizeof(r));
}

HRESULT CZQHDCapturePropertyHandler::GetScaleType(int* type) {
  if (!type) return E_POINTER;
  HDCaptureModeRecord r;
  // Property 9 holds the scale type, 10 the deinterlace type and 11 the flip bits; all go through
  // GetMode and SetMode.
  HRESULT hr = GetMode(this, 9, &r);
  if (FAILED(hr)) return hr;
  *type = (int)r.value;
  return S_OK;
}
HRESULT CZQHDCapturePropertyHandler::SetScaleType(int type) { return SetMode(this, 9, (DWORD)type); }

HRESULT CZQHDCapturePropertyHandler::GetDeinterlaceType(int* type) {
  if (!type) return E_POINTER;
  HDCaptureModeRecord r;
  HRESULT hr = GetMode(this, 10, &r);
  if (FAILED(hr)) return hr;
  *type = (int)r.value;
  return S_OK;
}
HRESULT CZQHDCapturePropertyHandler::SetDeinterlaceType(int type) { return SetMode(this, 10, (DWORD)type); }

// Bit 0 is horizontal and bit 1 vertical, so a value of 2 gives 0 and 1. Both pointers are
// required.
HRESULT CZQHDCapturePropertyHandler::GetFlipMode(int* horizontal, int* vertical) {
  if (!horizontal || !vertical) return E_POINTER;
  HDCaptureModeRecord r;
  HRESULT hr = GetMode(this, 11, &r);
  if (FAILED(hr)) return hr;
  *horizontal = (r.value & 1) ? 1 : 0;
  *vertical = (r.value & 2) ? 1 : 0;
  return S_OK;
}
HRESULT CZQHDCapturePropertyHandler::SetFlipMode(int horizontal, int vertical) {
  // Any nonzero argument counts as on: (0, 5) is sent as 2.
  return SetMode(this, 11, (horizontal ? 1u : 0u) | (vertical ? 2u : 0u));
}

// The arguments run in pairs, while the record keeps the first values of all three pairs in one
// array and the second values in another. The index is the pair number minus one.
HRESULT CZQHDCapturePropertyHandler::GetRGBComponentProcParam(int* a1, int* b1, int* a2, int* b2, int* a3,
                                                              int* b3) {
  if (!a1 || !b1 || !a2 || !b2 || !a3 || !b3) return E_POINTER;
  HDCaptureColorAdjust c{};
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 12, &c, sizeof(c), nullptr);
  if (FAILED(hr)) return hr;
  *a1 = (int)c.first[0];
  *b1 = (int)c.second[0];
  *a2 = (int)c.first[1];
  *b2 = (int)c.second[1];
  *a3 = (int)c.first[2];
  *b3 = (int)c.second[2];
  return S_OK;
}

// All six values are written together. To change one, read the others with
// GetRGBComponentProcParam and pass them back.
HRESULT CZQHDCapturePropertyHandler::SetRGBComponentProcParam(int a1, int b1, int a2, int b2, int a3, int b3) {
  HDCaptureColorAdjust c;
  c.mask = 255;
  c.first[0] = (DWORD)a1;
  c.second[0] = (DWORD)b1;
  c.first[1] = (DWORD)a2;
  c.second[1] = (DWORD)b2;
  c.first[2] = (DWORD)a3;
  c.second[2] = (DWORD)b3;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 12, &c, sizeof(c));
}

// Gate for the sampling phase and count methods: any input type but 1 gives E_UNEXPECTED before
// their properties are touched.
HRESULT CZQHDCapturePropertyHandler::CheckSamplingInput() {
  int type = 0;
  HRESULT hr = GetInputType(&type);  // through the slot table: a card answers its own
  if (FAILED(hr)) return hr;
  return type == 1 ? S_OK : E_UNEXPECTED;
}

HRESULT CZQHDCapturePropertyHandler::GetSamplingPhaseRange(BYTE* min, BYTE* max, BYTE* def) {
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  HDCaptureDefaultTiming d{};
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 14, &d, sizeof(d), nullptr);
  // Nothing is reported from a record that was not read.
  if (FAILED(hr)) return hr;
  // The limits are fixed and must match the check in SetSamplingPhase; only the default comes from
  // the device.
  Put(min, (BYTE)0);
  Put(max, (BYTE)31);
  Put(def, d.phase);
  return hr;
}

HRESULT CZQHDCapturePropertyHandler::GetSamplingPhase(BYTE* phase) {
  if (!phase) return E_POINTER;
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  BYTE v = 0;
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 7, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  *phase = v;
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::SetSamplingPhase(int automatic, BYTE phase) {
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  // Checked even when automatic is set, so the ignored phase must still be at most 31.
  if (phase > 31) return E_INVALIDARG;
  // 255 asks for automatic and cannot collide with a manual phase of 0 to 31.
  BYTE v = automatic ? 255 : phase;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 7, &v, sizeof(v));
}

HRESULT CZQHDCapturePropertyHandler::GetSamplingCountRange(int* min, int* max, int* def) {
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  HDCaptureStatus s;
  hr = GetStatus(&s);
  if (FAILED(hr)) return hr;
  // No signal gives an all-zero range with S_OK, where GetSignalFormat returns S_FALSE.
  if (!s.present) {
    Put(min, 0);
    Put(max, 0);
    Put(def, 0);
    return S_OK;
  }
  HDCaptureTimingList list{};
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 4, &list, sizeof(list), nullptr);
  if (FAILED(hr)) return hr;
  if ((int32_t)list.count <= 0) return E_UNEXPECTED;
  // A signal without lines or frame rate gives no range (no division by 0).
  int32_t lines = (int32_t)s.lineCount, rate = (int32_t)s.frameRate;
  if (lines <= 0 || rate <= 0) return E_UNEXPECTED;
  int lo = 320;
  // Dividing twice avoids overflow in lines * rate. 1125 lines at rate 60 give 170000000 / 1125 /
  // 60 = 2518; 525 lines give 5396, capped to 4000.
  int hi = std::min(170000000 / lines / rate, 4000);
  // Brings the device's default into the range: with hi at 2518, a default of 3000 becomes 2518
  // and one of 100 becomes 320.
  int d = std::max(std::min((int)list.defaultSamplesPerLine, hi), lo);
  Put(min, lo);
  Put(max, hi);
  Put(def, d);
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::GetSamplingCount(int* count) {
  if (!count) return E_POINTER;
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  HDCaptureTiming t{};
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t), nullptr);
  if (FAILED(hr)) return hr;
  *count = (int)t.samplesPerLine;
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::SetSamplingCount(int count) {
  HRESULT hr = CheckSamplingInput();
  if (FAILED(hr)) return hr;
  HDCaptureTiming t{};
  // The current timing is read first so that the vertical position and height go back unchanged.
  hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t), nullptr);
  if (FAILED(hr)) return hr;
  t.statusWord = (DWORD)m_statusWord;
  t.samplesPerLine = (DWORD)count;
  t.flags = kTimingFlags;
  int x = (int)t.x, width = (int)t.width;
  // Fits the capture window into the new line length. With count 1000, x 1200 and width 800, x
  // moves to 200 and the width stays.
  if (x >= count) x = std::max(count - width, 0);
  // A window that starts inside but ends outside is cut: x 300 and width 800 at count 1000 leave
  // width 700. The sum is 64-bit so large values cannot overflow.
  if ((int64_t)x + width > count) width = count - x;
  t.x = (DWORD)x;
  t.width = (DWORD)width;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t));
}

// Reads the default window from property 14, the record that also supplies the default phase.
// GetClip reads the window in use from property 6.
HRESULT CZQHDCapturePropertyHandler::GetDefClip(int* x, int* y, int* width, int* height) {
  HDCaptureDefaultTiming d{};
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 14, &d, sizeof(d), nullptr);
  if (FAILED(hr)) return hr;
  Put(x, (int)d.x);
  Put(y, (int)d.y);
  Put(width, (int)d.width);
  Put(height, (int)d.height);
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::GetClip(int* x, int* y, int* width, int* height) {
  HDCaptureTiming t{};
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t), nullptr);
  if (FAILED(hr)) return hr;
  Put(x, (int)t.x);
  Put(y, (int)t.y);
  Put(width, (int)t.width);
  Put(height, (int)t.height);
  return S_OK;
}

HRESULT CZQHDCapturePropertyHandler::SetClip(int x, int y, int width, int height) {
  // Built from zero instead of from the current timing, so samplesPerLine goes out as 0.
  // SetSamplingCount, by contrast, reads the record and changes it.
  HDCaptureTiming t{};
  t.statusWord = (DWORD)m_statusWord;
  t.flags = kTimingFlags;
  t.samplesPerLine = 0;
  t.x = (DWORD)x;
  t.y = (DWORD)y;
  t.width = (DWORD)width;
  t.height = (DWORD)height;
  return SetKsProperty(PROPSETID_ZQ_HDCAPTURE, 6, &t, sizeof(t));
}

// A probe: the returned bytes are dropped and only the success of the read matters.
HRESULT CZQHDCapturePropertyHandler::IsHDMIPropertySupported() {
  BYTE support[8] = {};
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, 0, support, sizeof(support), nullptr);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CZQHDCapturePropertyHandler::GetHDMIInfoFrame(int type, ZQP_HDMI_INFOFRAME* frame) {
  // Maps the caller's types 1 to 5 to property numbers, which follow a different order: type 1
  // reads property 5 and type 4 reads property 2. The range check must stay ahead of the lookup.
  static const ULONG kProperty[5] = {5, 1, 3, 2, 4};
  if (type < 1 || type > 5) return E_INVALIDARG;
  if (!frame) return E_POINTER;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, kProperty[type - 1], frame, sizeof(*frame), nullptr);
  return FAILED(hr) ? hr : S_OK;
}

// The buffer must have room for 5 bytes; no size is passed in to check.
HRESULT CZQHDCapturePropertyHandler::GetAKSV(BYTE* aksv) {
  if (!aksv) return E_POINTER;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, 6, aksv, 5, nullptr);
  return FAILED(hr) ? hr : S_OK;
}

// settings must point to at least 647 bytes, the fixed size handed to the driver.
HRESULT CZQHDCapturePropertyHandler::SetRepeaterMode(const void* settings) {
  if (!settings) return E_POINTER;
  HRESULT hr = SetKsProperty(PROPSETID_ZQ_HDMI, 7, settings, 647);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CZQHDCapturePropertyHandler::SetEDID(const BYTE* edid, int size) {
  HDMIEdidBlock block;
  // The block holds 256 bytes; a larger size is refused, not overrun.
  if (size < 0 || size > (int)sizeof(block.data)) return E_INVALIDARG;
  // Size 0 with a null pointer is allowed and sends a cleared block of length 0.
  if (size > 0 && !edid) return E_POINTER;
  // The whole block is sent whatever the size, so the bytes after a shorter EDID go out as zeros.
  memset(&block, 0, sizeof(block));
  block.length = size;
  if (size > 0) memcpy(block.data, edid, (size_t)size);
  HRESULT hr = SetKsProperty(PROPSETID_ZQ_HDMI, 8, &block, sizeof(block));
  return FAILED(hr) ? hr : S_OK;
}

// Works in two calls: a null edid returns the needed size, then a buffer of that size receives the
// data. A buffer that is too small also gets the needed size, with E_INVALIDARG. A successful copy
// leaves *size as the caller set it.
HRESULT CZQHDCapturePropertyHandler::GetEDID(BYTE* edid, int* size) {
  if (!size) return E_POINTER;
  HDMIEdidBlock block;
  memset(&block, 0, sizeof(block));
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, 8, &block, sizeof(block), nullptr);
  if (FAILED(hr)) return hr;
  // The device's length is trusted only within its block.
  if (block.length < 0 || block.length > (int)sizeof(block.data)) return E_UNEXPECTED;
  if (!edid) {
    *size = block.length;
    return S_OK;
  }
  if (*size < block.length) {
    *size = block.length;
    return E_INVALIDARG;
  }
  if (IsBadWritePtr(edid, (UINT_PTR)block.length)) return E_POINTER;
  memcpy(edid, block.data, (size_t)block.length);
  return S_OK;
}

// A null status is accepted; the call then only tells whether the property can be read.
HRESULT CZQHDCapturePropertyHandler::GetHDCPStatus(int* status) {
  DWORD v = 0;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, 9, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  Put(status, (int)v);
  return S_OK;
}

// Writes the same property GetHDCPContent reads, with enable passed through unchanged.
HRESULT CZQHDCapturePropertyHandler::SetHDCPContent(int enable) {
  DWORD v = (DWORD)enable;
  HRESULT hr = SetKsProperty(PROPSETID_ZQ_HDMI, 10, &v, sizeof(v));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CZQHDCapturePropertyHandler::GetHDCPContent(int* enable) {
  DWORD v = 0;
  HRESULT hr = GetKsProperty(PROPSETID_ZQ_HDMI, 10, &v, sizeof(v), nullptr);
  if (FAILED(hr)) return hr;
  Put(enable, (int)v);
  return S_OK;
}
