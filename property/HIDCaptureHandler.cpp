// The USB capture handler over HID reports.

#include "HIDCaptureHandler.h"

#include <memory>
#include <string>

#include "zqplatform/hid.h"

// Answers device and signal queries from HID input reports instead of kernel-streaming properties.
// The constructor opens the HID device that belongs to the given path, and ReadSignalStatus then
// turns either of two report layouts into one HidSignalStatus. The signal queries each take a
// fresh reading through it, and IsSignalChanged also keeps the last one for comparison. A failed
// reading gives S_FALSE from the yes-or-no queries and E_FAIL from GetSignalFormat.
CZQHIDCapturePropertyHandler::CZQHIDCapturePropertyHandler(const WCHAR* devicePath) : m_hid(INVALID_HANDLE_VALUE) {
  memset(&m_id, 0, sizeof(m_id));
  memset(&m_status, 0, sizeof(m_status));
  memset(m_report, 0, sizeof(m_report));
  m_hid = FindHidCompanionDevice(devicePath);
  // Without a HID handle the id stays all zero, which selects the single-report branch in
  // ReadSignalStatus.
  if (m_hid != INVALID_HANDLE_VALUE) m_id.Parse(devicePath);
}

CZQHIDCapturePropertyHandler::~CZQHIDCapturePropertyHandler() {
  // Wait first, so that no worker is running when m_hid is closed and the object falls back to its
  // base type.
  WaitForFirmwareWorker();
  CloseIfValid(m_hid);
  m_hid = INVALID_HANDLE_VALUE;
}

int CZQHIDCapturePropertyHandler::GetDeviceType() { return ZQP_DEVICE_TYPE_HID; }

HRESULT CZQHIDCapturePropertyHandler::OnAttach() {
  HRESULT hr = CZQVideoPropertyHandler::OnAttach();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CZQHIDCapturePropertyHandler::GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion,
                                                    DWORD* firmwareVersion, DWORD* infoWord, DWORD* flashValid,
                                                    BYTE* chipCode, char* serial) {
  // Only the serial is available here: asking for any other field fails the whole call, even when
  // the serial is wanted too.
  if (name || code || hardwareVersion || firmwareVersion || infoWord || flashValid || chipCode) return E_FAIL;
  if (!serial) return S_OK;
  // One spare unit keeps the text terminated even when the device fills the
  // whole buffer.
  WCHAR szSerialNo[260 + 1] = {};
  if (!HidD_GetSerialNumberString(m_hid, szSerialNo, 260 * sizeof(WCHAR))) return E_FAIL;
  szSerialNo[260] = 0;
  // With -1 as the input length, the returned size includes the terminator.
  int n = WideCharToMultiByte(CP_ACP, 0, szSerialNo, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return E_FAIL;
  std::string text((size_t)n, '\0');
  if (WideCharToMultiByte(CP_ACP, 0, szSerialNo, -1, &text[0], n, nullptr, nullptr) != n) return E_FAIL;
  // The caller's buffer has no stated size: the text is cut to a bound the
  // interface documents, at a character boundary.
  size_t len = strlen(text.c_str());
  // Example: 43 characters of 3 bytes make 129. The cut at 127 falls inside the last one, the loop
  // steps back to its lead byte at 126, and 42 whole characters remain. With the terminator the
  // caller needs up to 128 bytes.
  if (len > kMaxSerialBytes) {
    len = kMaxSerialBytes;
    while (len > 0 && (((BYTE)text[len]) & 0xC0) == 0x80) --len;
  }
  memcpy(serial, text.data(), len);
  serial[len] = 0;
  return S_OK;
}

// A null status still performs the reads, so it only tests whether the device answers.
HRESULT CZQHIDCapturePropertyHandler::ReadSignalStatus(HidSignalStatus* status) {
  if (m_id.vendorId == kMakerUsbVendorId && m_id.productId >= 4) {
    // The first byte selects the report and counts in the length passed to HidD_GetInputReport.
    BYTE a[59] = {0x11};
    BYTE b[34] = {0x12};
    if (!HidD_GetInputReport(m_hid, a, sizeof(a)) || !HidD_GetInputReport(m_hid, b, sizeof(b))) return E_FAIL;
    if (status) {
      const BYTE* r = a + 1;  // offsets count after the id byte
      DWORD state, duration, word;
      WORD width, height;
      memcpy(&state, r + 0, 4);
      memcpy(&width, r + 12, 2);
      memcpy(&height, r + 16, 2);
      BYTE interlaced = r[28];
      memcpy(&duration, r + 29, 4);
      memcpy(&word, b + 1 + 4, 4);
      // Every field is filled in, as if report 0x40 had been read, because IsSignalChanged
      // compares all the bytes.
      status->reportId = 0x40;
      status->present = state != 0;
      status->locked = state == 3;
      status->converted = 1;
      status->zero = 0;
      status->interlaced = interlaced != 0;
      // An interlaced duration is stored halved and GetSignalFormat doubles it again: 400000 is
      // kept as 200000 and returned as 400000.
      status->duration = interlaced ? duration / 2 : duration;
      status->width = width;
      status->height = height;
      status->word = word;
    }
    return S_OK;
  }
  BYTE r[18] = {0x40};
  if (!HidD_GetInputReport(m_hid, r, sizeof(r))) return E_FAIL;
  if (status) memcpy(status, r, sizeof(r));
  return S_OK;
}

// Failure is reported as S_FALSE, which SUCCEEDED accepts, so callers must compare with S_OK. One
// byte of m_report goes to the report id, leaving at most 1023 for data.
HRESULT CZQHIDCapturePropertyHandler::GetInputReport(BYTE reportId, void* buffer, DWORD length) {
  if (length > sizeof(m_report) - 1) return S_FALSE;
  m_report[0] = reportId;
  if (!HidD_GetInputReport(m_hid, m_report, length + 1)) {
    WCHAR text[260];
    char narrow[64];
    snprintf(narrow, sizeof(narrow), "HidD_GetInputReport error - %u\n", (unsigned)GetLastError());
    MultiByteToWideChar(CP_UTF8, 0, narrow, -1, text, _countof(text));
    OutputDebugStringW(text);
    return S_FALSE;
  }
  memcpy(buffer, m_report + 1, length);
  return S_OK;
}

HRESULT CZQHIDCapturePropertyHandler::IsSignalPresent() {
  HidSignalStatus s;
  if (FAILED(ReadSignalStatus(&s))) return S_FALSE;
  return s.present ? S_OK : S_FALSE;
}

HRESULT CZQHIDCapturePropertyHandler::IsSignalChanged() {
  HidSignalStatus s;
  if (FAILED(ReadSignalStatus(&s))) return S_FALSE;
  // Any differing byte counts as a change. The new status is then stored, so each change is
  // reported once.
  if (memcmp(&s, &m_status, sizeof(s)) == 0) return S_FALSE;
  m_status = s;
  return S_OK;
}

HRESULT CZQHIDCapturePropertyHandler::IsSignalProgressive() {
  HidSignalStatus s;
  if (FAILED(ReadSignalStatus(&s))) return S_FALSE;
  return s.interlaced ? S_FALSE : S_OK;
}

HRESULT CZQHIDCapturePropertyHandler::GetSignalFormat(int* width, int* height, int* frameDuration) {
  HidSignalStatus s;
  if (FAILED(ReadSignalStatus(&s))) return E_FAIL;
  if (width) *width = s.width;
  if (height) *height = s.height;
  if (frameDuration) *frameDuration = (int)(s.interlaced ? s.duration * 2 : s.duration);
  return S_OK;
}
