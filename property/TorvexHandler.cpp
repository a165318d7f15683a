// The PCI Express card handler: the public values translated to and from
// the card driver's.

#include "TorvexHandler.h"

#include <algorithm>
#include <cstdio>

namespace {

// Output pointers are optional in most getters, and a null one is skipped here. T is deduced from
// both arguments, which must agree exactly; that is why callers cast, as in Put(min, (BYTE)0).
template <typename T>
void Put(T* p, T v) {
  if (p) *p = v;
}

// Public input types 0..5 against driver type codes and mask bits.
const DWORD kInputCodes[6] = {1, 2, 8, 16, 32, 4};
// Reverse lookup: the index of the match is the public type, so code 8 gives 2 and code 4 gives 5.
// An unlisted code gives -1, which must not be used as a shift count or an index.
int PublicInputType(DWORD code) {
  for (int i = 0; i < 6; ++i)
    if (kInputCodes[i] == code) return i;
  return -1;
}

// Scale: public 0, 1, 2 against driver 0, 2, 1.
const DWORD kScaleDriver[3] = {0, 2, 1};
// Deinterlace: public 0, 1, 3, 4 against driver 0, 1, 2, 3; public 2 has none.
const int kDeinterlaceDriver[5] = {0, 1, -1, 2, 3};

}  // namespace

// A constructor has no result to return, so a failed attach shows only as a null m_driver, which
// the driver-backed methods answer with E_FAIL. The initializer matters: AttachDriver returns
// before touching m_driver when the filter is null.
CTorvexPropertyHandler::CTorvexPropertyHandler(IUnknown* captureFilter) : m_driver(nullptr), m_inputIndex(0) {
  memset(m_signalCache, 0, sizeof(m_signalCache));
  AttachDriver(captureFilter);
}

CTorvexPropertyHandler::~CTorvexPropertyHandler() {
  // The wait comes first so that the driver reference is still held until it has returned.
  WaitForFirmwareWorker();
  DetachDriver();
}

// A successful query hands this object a reference, which it keeps until DetachDriver. If GetInfo
// then fails the reference is given back, so the object is either fully attached or has no driver
// at all.
HRESULT CTorvexPropertyHandler::AttachDriver(IUnknown* captureFilter) {
  if (!captureFilter) return E_FAIL;
  if (FAILED(captureFilter->QueryInterface(IID_ITorvexDeviceControl, (void**)&m_driver))) {
    m_driver = nullptr;
    return E_FAIL;
  }
  TorvexDriverInfo info;
  memset(&info, 0, sizeof(info));
  if (FAILED(m_driver->GetInfo(&info))) {
    DetachDriver();
    return E_FAIL;
  }
  // Kept for SetInputType, which puts it in the low byte of the source word.
  m_inputIndex = info.inputIndex;
  m_cookies.clear();
  return S_OK;
}

// The cookies belong to this driver, so they are unregistered while the reference is still held
// and the list is emptied before the release. Without a driver there is nothing to undo.
void CTorvexPropertyHandler::DetachDriver() {
  if (!m_driver) return;
  for (ULONGLONG cookie : m_cookies) m_driver->UnregisterNotify(cookie);
  m_cookies.clear();
  SafeRelease(m_driver);
}

int CTorvexPropertyHandler::GetDeviceType() { return ZQP_DEVICE_TYPE_TORVEX; }

HRESULT CTorvexPropertyHandler::GetHardwareInfo(ZQP_HARDWARE_INFO* info) {
  if (!m_driver) return E_FAIL;
  if (!info) return E_POINTER;
  WCHAR text[261] = {};  // one spare element: terminated whatever the driver wrote
  DWORD length = 260;
  if (FAILED(m_driver->GetInstanceId(text, &length))) return E_FAIL;
  // The text is copied as it stands (at most 255 characters and the
  // terminator); a code-page round trip would change nothing here.
  CopyText(info->text, text, _countof(info->text));
  return S_OK;
}

// Registers the caller's event with the driver and remembers the cookie. There is no call to drop
// a single registration: each one lasts until DetachDriver, so the event must stay open that long.
HRESULT CTorvexPropertyHandler::EnableEventNotify(const GUID& eventSet, int eventId, HANDLE event) {
  if (!m_driver) return E_FAIL;
  if (eventSet != EVENTSETID_ZQ_DEVICE) return E_FAIL;
  // Ids 0 to 4 select bits 32 to 36, so id 3 gives 0x800000000. Other ids are still registered,
  // with an empty mask. The ull suffix is needed because a 32-bit value cannot be shifted that
  // far.
  ULONGLONG mask = (eventId >= 0 && eventId <= 4) ? (1ull << (32 + eventId)) : 0;
  ULONGLONG cookie = 0;
  HRESULT hr = m_driver->RegisterNotify(event, mask, &cookie);
  if (SUCCEEDED(hr)) m_cookies.push_back(cookie);
  return hr;
}

// Each output may be null. The two unnamed parameters are left untouched, so a caller must not
// read them afterwards.
HRESULT CTorvexPropertyHandler::GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion,
                                              DWORD* firmwareVersion, DWORD* infoWord, DWORD*, BYTE*,
                                              char* serial) {
  if (!m_driver) return E_FAIL;
  TorvexDriverInfo info;
  memset(&info, 0, sizeof(info));
  if (FAILED(m_driver->GetInfo(&info))) return E_FAIL;
  // A 16-bit model is at most four hexadecimal digits.
  char product[5];
  // Prints lower-case digits without leading zeros: model 0x00A1 becomes "a1".
  snprintf(product, sizeof(product), "%x", (unsigned)(info.model & 0xFFFF));
  if (name) {
    // The prefix goes in without a terminator because the copy right behind it supplies one. The
    // name takes up to nine bytes: four for the prefix, four digits and the terminator.
    memcpy(name, "Tvx-", 4);
    CopyText(name + 4, product, sizeof(product));
  }
  if (code) CopyText(code, product, sizeof(product));
  Put(hardwareVersion, info.hardwareVersion);
  Put(firmwareVersion, info.firmwareVersion);
  Put(infoWord, info.infoWord);
  // The serial field need not hold a terminator: at most 16 characters.
  if (serial) CopyText(serial, info.serial, sizeof(info.serial));
  return S_OK;
}

HRESULT CTorvexPropertyHandler::ReadFeatureMemory(WORD, void*, int) { return E_NOTIMPL; }

// Only state 3 counts as a signal. S_FALSE is a success code, so callers must compare with S_OK
// instead of using SUCCEEDED.
HRESULT CTorvexPropertyHandler::IsSignalPresent() {
  if (!m_driver) return E_FAIL;
  TorvexVideoStatus v{};
  HRESULT hr = m_driver->GetVideoSignalStatus(&v);
  if (FAILED(hr)) return hr;
  return v.state == 3 ? S_OK : S_FALSE;
}

// Compares four words with those of the last reported change and stores the new ones, so asking
// consumes the change: a second caller on the same handler gets S_FALSE. Without a signal the
// words are zero, so losing a signal is reported once, and a first call with no signal reports no
// change.
HRESULT CTorvexPropertyHandler::IsSignalChanged() {
  if (!m_driver) return E_FAIL;
  TorvexVideoStatus v{};
  if (FAILED(m_driver->GetVideoSignalStatus(&v))) return E_FAIL;
  DWORD words[4] = {0, 0, 0, 0};
  if (v.state == 3) {
    words[0] = v.defClipWidth;
    words[1] = v.defClipHeight;
    words[2] = v.frameDuration;
    words[3] = v.changeWord;
  }
  if (memcmp(words, m_signalCache, sizeof(words)) == 0) return S_FALSE;
  memcpy(m_signalCache, words, sizeof(words));
  return S_OK;
}

// Only the interlaced word decides; the signal state is not consulted, so presence has to be asked
// for separately.
HRESULT CTorvexPropertyHandler::IsSignalProgressive() {
  if (!m_driver) return E_FAIL;
  TorvexVideoStatus v{};
  if (FAILED(m_driver->GetVideoSignalStatus(&v))) return E_FAIL;
  return v.interlaced == 0 ? S_OK : S_FALSE;
}

HRESULT CTorvexPropertyHandler::GetSignalFormat(int* width, int* height, int* frameDuration) {
  if (!m_driver) return E_FAIL;
  TorvexInputStatus in{};
  HRESULT hr = m_driver->GetInputSpecificStatus(&in);
  if (FAILED(hr)) return hr;
  // An absent signal is a successful answer of zeros, so S_OK alone does not mean there is a
  // picture. Presence comes from the input status here, not from the video state that
  // IsSignalPresent tests.
  if (!in.signalPresent) {
    Put(width, 0);
    Put(height, 0);
    Put(frameDuration, 0);
    return S_OK;
  }
  TorvexVideoStatus v{};
  if (FAILED(m_driver->GetVideoSignalStatus(&v))) return E_FAIL;
  Put(width, (int)v.width);
  Put(height, (int)v.height);
  Put(frameDuration, (int)v.frameDuration);
  return S_OK;
}

// The base class attaches first. The three status reads then serve as a probe: their contents are
// dropped, but a driver that cannot answer one of them fails the attach with its own code.
HRESULT CTorvexPropertyHandler::OnAttach() {
  HRESULT hr = CZQHDCapturePropertyHandler::OnAttach();
  if (FAILED(hr)) return hr;
  if (!m_driver) return E_FAIL;
  TorvexInputStatus in{};
  TorvexVideoStatus v{};
  TorvexAudioStatus a{};
  if (FAILED(hr = m_driver->GetInputSpecificStatus(&in))) return hr;
  if (FAILED(hr = m_driver->GetVideoSignalStatus(&v))) return hr;
  if (FAILED(hr = m_driver->GetAudioSignalStatus(&a))) return hr;
  return S_OK;
}

HRESULT CTorvexPropertyHandler::IsAutoDetectInputType() {
  if (!m_driver) return E_FAIL;
  BYTE scan = 0;
  if (FAILED(m_driver->GetInputSourceScan(&scan))) return E_FAIL;
  return scan ? S_OK : S_FALSE;
}

HRESULT CTorvexPropertyHandler::SetAutoDetectInputType(int enable) {
  if (!m_driver) return E_FAIL;
  // Only the low byte reaches the driver, so enable should stay within 0 to 255.
  if (FAILED(m_driver->SetInputSourceScan((BYTE)(enable & 0xFF)))) return E_FAIL;
  return S_OK;
}

// Builds a mask with one bit for each public input type, which SetInputType also uses as its
// check. The mask is written only once both driver calls have succeeded.
HRESULT CTorvexPropertyHandler::GetSupportedInputTypes(int* mask) {
  if (!m_driver) return E_FAIL;
  if (!mask) return E_POINTER;
  DWORD count = 0;
  HRESULT hr = m_driver->GetInputCount(&count);
  if (FAILED(hr)) return hr;
  DWORD sources[16] = {};
  // Passed in as the capacity of the list and read back as the number of entries.
  DWORD listed = 16;
  hr = m_driver->GetInputSources(sources, &listed);
  if (FAILED(hr)) return hr;
  // Only entries the driver both counted and listed, and never past the 16
  // the list holds.
  DWORD n = std::min<DWORD>(std::min<DWORD>(count, listed), 16);
  int m = 0;
  for (DWORD i = 0; i < n; ++i) {
    // The type code sits above the low byte of a source word. Sources 0x0100 and 0x2000 carry
    // codes 1 and 32, which are types 0 and 4, giving the mask 17.
    int t = PublicInputType(sources[i] >> 8);
    // Unknown codes are skipped, since shifting by -1 is undefined. Several inputs of one type
    // simply set the same bit.
    if (t >= 0) m |= 1 << t;
  }
  *mask = m;
  return S_OK;
}

// A source whose code is not in the table gives type -1 with S_OK, so callers must check the value
// as well as the result.
HRESULT CTorvexPropertyHandler::GetInputType(int* type) {
  if (!m_driver) return E_FAIL;
  if (!type) return E_POINTER;
  DWORD source = 0;
  HRESULT hr = m_driver->GetInputSource(&source);
  if (FAILED(hr)) return hr;
  *type = PublicInputType(source >> 8);
  return S_OK;
}

HRESULT CTorvexPropertyHandler::SetInputType(int type) {
  if (!m_driver) return E_FAIL;
  int mask = 0;
  HRESULT hr = GetSupportedInputTypes(&mask);
  if (FAILED(hr)) return hr;
  // The range is tested before the shift and the table access that depend on it.
  if (type < 0 || type > 5 || !(mask & (1 << type))) return E_FAIL;
  // Rebuilds the word that GetInputType takes apart: type 2 on input index 1 is (8 << 8) | 1 =
  // 0x801.
  return m_driver->SetInputSource((kInputCodes[type] << 8) | m_inputIndex);
}

HRESULT CTorvexPropertyHandler::GetScaleType(int* type) {
  if (!m_driver) return E_FAIL;
  if (!type) return E_POINTER;
  TorvexVideoSettings s{};
  HRESULT hr = m_driver->GetVideoSettings(&s);
  if (FAILED(hr)) return hr;
  // Stays -1, still with S_OK, when the driver reports a mode the table lacks.
  int t = -1;
  for (int i = 0; i < 3; ++i)
    if (kScaleDriver[i] == s.scaleMode) t = i;
  *type = t;
  return S_OK;
}

HRESULT CTorvexPropertyHandler::SetScaleType(int type) {
  if (!m_driver) return E_FAIL;
  // A type outside the table would send the settings unchanged and report
  // success: refused instead.
  if (type < 0 || type > 2) return E_INVALIDARG;
  // The driver takes scaling, deinterlacing and clip in one structure, so the current settings are
  // read first and one field is changed. Sending a fresh structure would reset the others. Public
  // type 1 is sent as 2.
  TorvexVideoSettings s{};
  HRESULT hr = m_driver->GetVideoSettings(&s);
  if (FAILED(hr)) return hr;
  s.scaleMode = kScaleDriver[type];
  return m_driver->SetVideoSettings(&s);
}

HRESULT CTorvexPropertyHandler::GetDeinterlaceType(int* type) {
  if (!m_driver) return E_FAIL;
  if (!type) return E_POINTER;
  TorvexVideoSettings s{};
  HRESULT hr = m_driver->GetVideoSettings(&s);
  if (FAILED(hr)) return hr;
  int t = -1;
  // The sign test keeps the gap at public 2 from matching: cast to DWORD, its -1 would equal a
  // driver value of 0xFFFFFFFF. Driver mode 3 is found at index 4.
  for (int i = 0; i < 5; ++i)
    if (kDeinterlaceDriver[i] >= 0 && (DWORD)kDeinterlaceDriver[i] == s.deinterlaceMode) t = i;
  *type = t;
  return S_OK;
}

HRESULT CTorvexPropertyHandler::SetDeinterlaceType(int type) {
  if (!m_driver) return E_FAIL;
  // Type 2 lies inside the range but has no driver mode, so it gets its own result. Past these two
  // tests the table cannot yield -1.
  if (type == 2) return E_FAIL;
  if (type < 0 || type > 4) return E_INVALIDARG;
  TorvexVideoSettings s{};
  HRESULT hr = m_driver->GetVideoSettings(&s);
  if (FAILED(hr)) return hr;
  s.deinterlaceMode = (DWORD)kDeinterlaceDriver[type];
  return m_driver->SetVideoSettings(&s);
}

// Flipping is not offered, so both directions read as off.
HRESULT CTorvexPropertyHandler::GetFlipMode(int* horizontal, int* vertical) {
  if (!m_driver) return E_FAIL;
  Put(horizontal, 0);
  Put(vertical, 0);
  return S_OK;
}

// Accepts only the state GetFlipMode reports, so a caller that writes back what it read still
// succeeds.
HRESULT CTorvexPropertyHandler::SetFlipMode(int horizontal, int vertical) {
  if (!m_driver) return E_FAIL;
  return (horizontal || vertical) ? E_NOTIMPL : S_OK;
}

HRESULT CTorvexPropertyHandler::GetRGBComponentProcParam(int* a1, int* b1, int* a2, int* b2, int* a3, int* b3) {
  if (!m_driver) return E_FAIL;
  for (int* p : {a1, b1, a2, b2, a3, b3}) Put(p, 0);
  return S_OK;
}

// All zeros, the values the getter returns, are accepted as a no-op; anything else is unsupported.
HRESULT CTorvexPropertyHandler::SetRGBComponentProcParam(int a1, int b1, int a2, int b2, int a3, int b3) {
  if (!m_driver) return E_FAIL;
  return (a1 || b1 || a2 || b2 || a3 || b3) ? E_NOTIMPL : S_OK;
}

// The status carries the timing as two separate byte runs, which are joined here. Together they
// must be exactly as long as TorvexVideoTiming: shorter would leave bytes of t unset, longer would
// write past it.
TorvexVideoTiming CTorvexPropertyHandler::TimingOf(const TorvexInputStatus& status) {
  TorvexVideoTiming t;
  memcpy(&t, status.timingHead, sizeof(status.timingHead));
  memcpy((BYTE*)&t + sizeof(status.timingHead), status.timingTail, sizeof(status.timingTail));
  return t;
}

// Shared gate of the sampling methods, which use m_driver freely once it succeeds. Another input
// type gives E_UNEXPECTED, a missing signal E_FAIL. On success the status is filled, so
// SetSamplingCount and GetSamplingCountRange take their timing from it without asking again.
HRESULT CTorvexPropertyHandler::SamplingPrologue(TorvexInputStatus* status) {
  if (!m_driver) return E_FAIL;
  int type = 0;
  HRESULT hr = GetInputType(&type);
  if (FAILED(hr)) return hr;
  if (type != 1) return E_UNEXPECTED;
  memset(status, 0, sizeof(*status));
  hr = m_driver->GetInputSpecificStatus(status);
  if (FAILED(hr)) return hr;
  return status->signalPresent ? S_OK : E_FAIL;
}

// Does not test m_driver, so call it only with a driver attached; the callers here pass
// SamplingPrologue first. On failure the structure is only partly filled.
HRESULT CTorvexPropertyHandler::GetTimings(HDCaptureDefaultTiming* timing) {
  memset(timing, 0, sizeof(*timing));
  timing->first = 0xFFFFFFFFu;
  HRESULT hr = m_driver->GetSamplingPhase(&timing->phase);
  if (FAILED(hr)) return hr;
  TorvexTimingEntry e;
  memset(&e, 0, sizeof(e));
  // Asks for a single entry, the only one there is room for.
  DWORD count = 1;
  hr = m_driver->GetVideoTimings(&e, &count);
  if (FAILED(hr)) return hr;
  timing->width = e.hActive;
  // Widened before adding so that the sum is formed in DWORD. With hActive 1280 and terms 110, 40
  // and 220 the line is 1650 samples and x below is 40 + 220 = 260.
  timing->samplesPerLine = (DWORD)e.hActive + e.hTerm1 + e.hTerm2 + e.hTerm3;
  timing->height = e.vActive;
  timing->x = (DWORD)e.hTerm2 + e.hTerm3;
  timing->y = (DWORD)e.vTerm1 + e.vTerm2;
  // Only single-bit kinds up to 32 pass unchanged. A combination such as 3, or the 0 of an entry
  // left empty, ends up as 1023.
  switch (e.kind) {
    case 1: case 2: case 4: case 8: case 16: case 32:
      timing->inputType = e.kind;
      break;
    case 8192:
      timing->inputType = 512;
      break;
    default:
      timing->inputType = 1023;
  }
  return hr;
}

// The default is the phase the driver reports at this moment, so it can differ between calls. The
// limits are the ones SetSamplingPhase enforces.
HRESULT CTorvexPropertyHandler::GetSamplingPhaseRange(BYTE* min, BYTE* max, BYTE* def) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  HDCaptureDefaultTiming d;
  hr = GetTimings(&d);
  if (FAILED(hr)) return hr;
  Put(min, (BYTE)0);
  Put(max, (BYTE)63);
  Put(def, d.phase);
  return hr;
}

HRESULT CTorvexPropertyHandler::GetSamplingPhase(BYTE* phase) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  if (!phase) return E_POINTER;
  return m_driver->GetSamplingPhase(phase);
}

HRESULT CTorvexPropertyHandler::SetSamplingPhase(int automatic, BYTE phase) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  // Checked in automatic mode too, so a phase of 64 is refused even when it would not be used.
  if (phase > 63) return E_INVALIDARG;
  if (automatic) {
    hr = m_driver->SetSamplingPhaseAuto((BYTE)(automatic & 0xFF));
    return FAILED(hr) ? hr : S_OK;
  }
  // Automatic mode is switched off before the phase is written. If that write fails, automatic
  // mode stays off.
  if (FAILED(hr = m_driver->SetSamplingPhaseAuto(0))) return hr;
  if (FAILED(hr = m_driver->SetSamplingPhase(phase))) return hr;
  return S_OK;
}

HRESULT CTorvexPropertyHandler::CountLimits(const TorvexVideoTiming& t, int* min, int* max) {
  // A zero term leaves no maximum: no range rather than a division by 0.
  if (t.maxTermB == 0) return E_UNEXPECTED;
  // Multiplied in 64 bits so that the product cannot overflow. Terms 100000 and 450 give 16500000
  // / 4500 = 3666; with 400 the result is 4125 and is cut to 4095. The minimum is a plain sum
  // raised to at least 512, so 200 + 100 becomes 512.
  int64_t hi = ((int64_t)t.maxTermA * 165) / ((int64_t)t.maxTermB * 10);
  *max = (int)std::min<int64_t>(hi, 4095);
  *min = std::max<int>((int)t.minTermA + (int)t.minTermB, 512);
  return S_OK;
}

HRESULT CTorvexPropertyHandler::GetSamplingCountRange(int* min, int* max, int* def) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  HDCaptureDefaultTiming d;
  // Its failure is kept aside and does not end the call: the limits come from the input status,
  // and only the default needs this timing.
  HRESULT built = GetTimings(&d);
  TorvexVideoTiming t = TimingOf(in);
  int lo = 0, hi = 0;
  hr = CountLimits(t, &lo, &hi);
  if (FAILED(hr)) return hr;
  // Without a default timing from the driver the default is the minimum.
  int df = SUCCEEDED(built) ? (int)d.samplesPerLine : lo;
  // With limits 1400 and 3666 a default of 1650 stays and 5000 becomes 3666. The minimum is
  // applied last, so it wins should the limits ever cross.
  df = std::max(std::min(df, hi), lo);
  Put(min, lo);
  Put(max, hi);
  Put(def, df);
  return S_OK;
}

HRESULT CTorvexPropertyHandler::GetSamplingCount(int* count) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  TorvexVideoStatus v{};
  hr = m_driver->GetVideoSignalStatus(&v);
  if (FAILED(hr)) return hr;
  Put(count, (int)v.width);
  return S_OK;
}

HRESULT CTorvexPropertyHandler::SetSamplingCount(int count) {
  TorvexInputStatus in;
  HRESULT hr = SamplingPrologue(&in);
  if (FAILED(hr)) return hr;
  TorvexVideoTiming t = TimingOf(in);
  // The count already in use is accepted without a driver write, even if it lies outside the
  // computed limits.
  if (count == (int)t.samplesPerLine) return S_OK;
  int lo = 0, hi = 0;
  hr = CountLimits(t, &lo, &hi);
  if (FAILED(hr)) return hr;
  if (count < lo || count > hi) return E_INVALIDARG;
  // Fits a WORD, as the limits keep it between 512 and 4095. The rest of the timing goes back as
  // it was read.
  t.samplesPerLine = (WORD)count;
  return m_driver->SetVideoTiming(&t);
}

HRESULT CTorvexPropertyHandler::GetDefClip(int* x, int* y, int* width, int* height) {
  if (!m_driver) return E_FAIL;
  TorvexInputStatus in{};
  HRESULT hr = m_driver->GetInputSpecificStatus(&in);
  if (FAILED(hr)) return hr;
  if (!in.signalPresent) {
    for (int* p : {x, y, width, height}) Put(p, 0);
    return S_OK;
  }
  TorvexVideoStatus v{};
  hr = m_driver->GetVideoSignalStatus(&v);
  if (FAILED(hr)) return hr;
  Put(x, (int)v.defClipX);
  Put(y, (int)v.defClipY);
  Put(width, (int)v.defClipWidth);
  Put(height, (int)v.defClipHeight);
  return S_OK;
}

HRESULT CTorvexPropertyHandler::GetClip(int* x, int* y, int* width, int* height) {
  if (!m_driver) return E_FAIL;
  TorvexVideoSettings s{};
  HRESULT hr = m_driver->GetVideoSettings(&s);
  if (FAILED(hr)) return hr;
  Put(x, (int)s.clipLeft);
  Put(y, (int)s.clipTop);
  // The driver stores edges where the public form has a size: left 240 and right 1680 read as
  // width 1440. SetClip does the reverse.
  Put(width, (int)(s.clipRight - s.clipLeft));
  Put(height, (int)(s.clipBottom - s.clipTop));
  return S_OK;
}

HRESULT CTorvexPropertyHandler::SetClip(int x, int y, int width, int height) {
  if (!m_driver) return E_FAIL;
  TorvexVideoSettings s{};
  if (FAILED(m_driver->GetVideoSettings(&s))) return E_FAIL;
  s.clipLeft = (DWORD)x;
  s.clipTop = (DWORD)y;
  s.clipRight = (DWORD)(x + width);
  s.clipBottom = (DWORD)(y + height);
  return m_driver->SetVideoSettings(&s);
}

HRESULT CTorvexPropertyHandler::IsHDMIPropertySupported() {
  if (!m_driver) return E_FAIL;
  DWORD valid = 0;
  HRESULT hr = m_driver->GetHDMIValidFlags(&valid);
  if (FAILED(hr)) return hr;
  return valid ? S_OK : S_FALSE;
}

HRESULT CTorvexPropertyHandler::GetHDMIInfoFrame(int type, ZQP_HDMI_INFOFRAME* frame) {
  // Indexed by public type minus 1: type 1 asks for driver packet 4, type 2 for packet 0.
  static const DWORD kIndex[5] = {4, 0, 2, 1, 3};
  if (!m_driver) return E_FAIL;
  if (type < 1 || type > 5) return E_INVALIDARG;
  if (!frame) return E_POINTER;
  TorvexInfoFramePacket p;
  memset(&p, 0, sizeof(p));
  HRESULT hr = m_driver->GetInfoFramePacket(kIndex[type - 1], &p);
  if (FAILED(hr)) return hr;
  // Cleared only after the driver has answered, so a failed call leaves the caller's frame alone.
  // Payload bytes past the length read as zero.
  memset(frame, 0, sizeof(*frame));
  // Five bits allow up to 31, more than the payload holds.
  BYTE length = p.length & 0x1F;
  // The packet holds 27 payload bytes: a longer length is cut to them and
  // cannot be checked.
  bool fits = length <= sizeof(p.payload);
  if (!fits) length = sizeof(p.payload);
  frame->type = p.type;
  frame->version = p.version;
  frame->length = length;
  frame->checksum = p.checksum;
  memcpy(frame->payload, p.payload, length);
  BYTE sum = 0;
  const BYTE* bytes = (const BYTE*)&p;
  // The four header bytes and the payload must add up to 0 modulo 256, which relies on them lying
  // in that order without padding. Header bytes 0x82, 0x02 and 0x0D with a payload sum of 0x10
  // make 0xA1, so a checksum of 0x5F is valid.
  for (int i = 0; i < length + 4; ++i) sum = (BYTE)(sum + bytes[i]);
  frame->checksumValid = fits && sum == 0 ? 1 : 0;
  return S_OK;
}

// E_NOTIMPL tells the caller that a driver is attached but the operation is not offered; E_FAIL
// means there is no driver.
HRESULT CTorvexPropertyHandler::GetAKSV(BYTE*) { return m_driver ? E_NOTIMPL : E_FAIL; }
HRESULT CTorvexPropertyHandler::SetRepeaterMode(const void*) { return m_driver ? E_NOTIMPL : E_FAIL; }

HRESULT CTorvexPropertyHandler::SetEDID(const BYTE* edid, int size) {
  if (!m_driver) return E_FAIL;
  // A negative size would turn into a huge DWORD. Size 0 with a null pointer is allowed and passed
  // on.
  if (size < 0 || (size > 0 && !edid)) return E_INVALIDARG;
  return FAILED(m_driver->SetEDID(edid, (DWORD)size)) ? E_FAIL : S_OK;
}

HRESULT CTorvexPropertyHandler::GetEDID(BYTE* edid, int* size) {
  if (!m_driver) return E_FAIL;
  if (!size) return E_POINTER;
  // The driver reads the same variable as an unsigned capacity, so -1 would promise it 4294967295
  // bytes. It is also where the driver can return the length.
  if (*size < 0) return E_INVALIDARG;
  return FAILED(m_driver->GetEDID(edid, (DWORD*)size)) ? E_FAIL : S_OK;
}
