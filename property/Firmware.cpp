// Firmware backup and upgrade on a worker thread.

#include <algorithm>
#include <memory>
#include <new>

#include "FirmwareImage.h"
#include "PropertyHandler.h"

namespace {

// Backs up or rewrites the device's flash on a worker thread, one operation at a time.
// StartFirmwareOperation takes the idle state 0 to 1 (backup) or 2 (upgrade), reads the device's
// identity and starts the worker. The worker moves data in kStep pieces, which ReadFlash and
// WriteFlash split again to fit one driver record. ReportProgress publishes the step in m_state,
// ending in 5 for failure or 6 for success. FinishFirmwareOperations must then join the thread and
// return the state to 0 before another start is accepted.
constexpr int kStep = 256;

// An unknown code gives 0, which PrepareFirmwareOperation turns into a refusal. Sizes above
// kMaxFirmwarePayload would produce backups that the image reader rejects.
DWORD FlashSizeOf(BYTE chipCode) {
  switch (chipCode) {
    case 0x10: return 131072;
    case 0x12: return 524288;
    case 0x14: return 2097152;
    case 0x16: return 8388608;
    case 0x40: return 4194304;
    case 0x80: return 32768;
    case 0x81: return 65536;
    case 0x82: return 131072;
    case 0x94: return 2097152;
  }
  return 0;
}

bool IsErasedBlock(const BYTE* block, int n) {
  for (int i = 0; i < n; ++i)
    if (block[i] != 0xFF) return false;
  return true;
}

// Mirrors the bit order by moving bit i to bit 7 - i: 0x01 becomes 0x80 and 0x06 becomes 0x60.
BYTE ReverseBits(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= (BYTE)(0x80 >> i);
  return r;
}

// The product is formed in 64 bits so it cannot wrap. 256 of 1000 gives 25, and a zero length
// counts as complete instead of dividing by zero.
int Percent(DWORD done, DWORD length) { return length ? (int)((uint64_t)done * 100 / length) : 100; }

// The thread holds a bare pointer to the handler, so the handler must outlive it. The outcome
// reaches FinishFirmwareOperations through m_state, not through this exit code.
DWORD WINAPI BackupThreadProc(LPVOID param) {
  return (DWORD)static_cast<CZQPropertyHandler*>(param)->BackupWorker();
}
DWORD WINAPI UpgradeThreadProc(LPVOID param) {
  return (DWORD)static_cast<CZQPropertyHandler*>(param)->UpgradeWorker();
}

}  // namespace

HRESULT CZQPropertyHandler::BackupFirmware(const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback, void* context) {
  return StartFirmwareOperation(false, path, callback, context);
}

HRESULT CZQPropertyHandler::UpgradeFirmware(const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback, void* context) {
  return StartFirmwareOperation(true, path, callback, context);
}

HRESULT CZQPropertyHandler::StartFirmwareOperation(bool upgrade, const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback,
                                                   void* context) {
  // A finished worker leaves 5 or 6 here, so a new start also fails until FinishFirmwareOperations
  // has run.
  if (m_state != 0) return E_FAIL;
  // A path that does not fit whole would name another file: refused before
  // anything changes.
  if (!path || !path[0] || zq_wcslen(path) >= _countof(m_imagePath)) return E_INVALIDARG;
  m_state = upgrade ? 2 : 1;
  if (!PrepareFirmwareOperation()) {
    m_state = 0;
    return E_FAIL;
  }
  CopyText(m_imagePath, path, _countof(m_imagePath));
  m_callback = callback;
  m_context = context;
  // A cancel left from the previous operation would make the first ReadFlash fail.
  m_cancel = 0;
  // The worker may run before CreateThread returns, so path, callback, context and cancel flag are
  // all set by now.
  m_thread = CreateThread(nullptr, 0, upgrade ? UpgradeThreadProc : BackupThreadProc, this, 0, nullptr);
  if (!m_thread) {
    m_state = 0;
    return E_FAIL;
  }
  return S_OK;
}

// Caches the identity that BackupWorker writes into the image header and UpgradeWorker compares
// with one.
bool CZQPropertyHandler::PrepareFirmwareOperation() {
  if (FAILED(GetInstanceId(&m_instanceId))) return false;
  char name[16] = {};
  DWORD flashValid = 0;
  if (FAILED(GetDeviceInfo(name, nullptr, &m_hardwareVersion, &m_firmwareVersion, nullptr, &flashValid, &m_chipCode,
                           nullptr)))
    return false;
  CopyText(m_hardwareName, name, sizeof(m_hardwareName));
  m_flashSize = FlashSizeOf(m_chipCode);
  return m_flashSize != 0;
}

// Must not be called from the progress callback: that runs on the worker, which would wait for
// itself forever. Clearing the handle makes a repeated call return at once.
void CZQPropertyHandler::WaitForFirmwareWorker() {
  if (!m_thread) return;
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

// A nonzero cancel is noticed only by ReadFlash. An upgrade therefore completes its erase and
// writes, then fails in verification; with 0 this simply waits for the end.
HRESULT CZQPropertyHandler::FinishFirmwareOperations(int cancel) {
  m_cancel = cancel;
  // Taken before the wait, which clears m_thread. m_state is read after it, when the worker can no
  // longer change it.
  bool started = m_thread != nullptr;
  WaitForFirmwareWorker();
  HRESULT hr = started && m_state == 6 ? S_OK : E_FAIL;
  m_state = 0;
  return hr;
}

// Called by the workers, so the callback runs on their thread and holds up the transfer while it
// runs.
void CZQPropertyHandler::ReportProgress(int state, int percent) {
  m_state = state;
  if (m_callback) m_callback(state, percent, m_context);
}

HRESULT CZQPropertyHandler::ReadFlash(BYTE* buffer, DWORD address, int length) {
  FlashAccessRecord record;
  while (length > 0 && !m_cancel) {
    int n = std::min(length, (int)sizeof(record.data));
    memset(&record, 0, sizeof(record));
    record.address = address;
    record.length = (DWORD)n;
    HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_READ_FLASH, &record, sizeof(record), nullptr);
    if (FAILED(hr)) return hr;
    memcpy(buffer, record.data, (size_t)n);
    address += (DWORD)n;
    buffer += n;
    length -= n;
  }
  // A cancel after the last piece still counts as failure, so a stopped read is not taken for a
  // full buffer.
  return m_cancel ? E_FAIL : S_OK;
}

// Ignores m_cancel, unlike ReadFlash. UpgradeWorker erases the flash before the first call.
HRESULT CZQPropertyHandler::WriteFlash(const BYTE* data, DWORD address, int length) {
  FlashAccessRecord record;
  while (length > 0) {
    int n = std::min(length, (int)sizeof(record.data));
    memset(&record, 0, sizeof(record));
    record.address = address;
    record.length = (DWORD)n;
    memcpy(record.data, data, (size_t)n);
    HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_WRITE_FLASH, &record, sizeof(record), nullptr);
    if (FAILED(hr)) return hr;
    address += (DWORD)n;
    data += n;
    length -= n;
  }
  return S_OK;
}

HRESULT CZQPropertyHandler::EraseFlash() {
  HRESULT hr = CallKsMethod(METHODSETID_ZQ_DEVICE, ZQ_METHOD_ERASE_FLASH, nullptr, 0, nullptr);
  return FAILED(hr) ? hr : S_OK;
}

// Finds how much of the flash the image occupies. Chip codes from 0x40 up, failed reads and
// unexpected leading bytes all fall back to the whole flash.
DWORD CZQPropertyHandler::GetFirmwareImageLength() {
  if (m_chipCode >= 0x40) return m_flashSize;
  DWORD i = 0;
  for (;; ++i) {
    // Skips at most 24 bytes of 0xFF in search of 0x56.
    if (i == 24) break;
    BYTE b = 0;
    if (FAILED(ReadFlash(&b, i, 1))) return m_flashSize;
    if (b == 0x56) break;
    if (b != 0xFF) return m_flashSize;
  }
  BYTE v[4];
  if (FAILED(ReadFlash(v, i + 5, 4))) return m_flashSize;
  // Each byte is stored bit-reversed, lowest byte first. Bytes 00 00 01 00 give 0x00800000, that
  // is 8388608 bits or 1048576 bytes.
  DWORD bits = (DWORD)ReverseBits(v[0]) | ((DWORD)ReverseBits(v[1]) << 8) | ((DWORD)ReverseBits(v[2]) << 16) |
               ((DWORD)ReverseBits(v[3]) << 24);
  // In 64 bits, so that a length near 2^32 bits does not wrap to nothing.
  uint64_t bytes = ((uint64_t)bits + 7) / 8;
  // On blank flash the four bytes read as 0xFFFFFFFF bits, 536870912 bytes, which this caps to the
  // flash size.
  return (DWORD)std::min<uint64_t>(bytes, m_flashSize);
}

bool CZQPropertyHandler::ReadFlashImage(BYTE* buffer, DWORD* length) {
  DWORD total = *length;
  DWORD erasedTail = 0;
  for (DWORD done = 0; done < total;) {
    int n = (int)std::min<DWORD>(kStep, total - done);
    if (FAILED(ReadFlash(buffer + done, done, n))) return false;
    // Counts the unbroken run of blank blocks at the end; a block with data restarts it. With data
    // only in the first 300 of 1024 bytes, two blocks are blank and the length becomes 512. Wholly
    // blank flash gives 0, which WriteFirmwareImageFile refuses.
    if (IsErasedBlock(buffer + done, n))
      erasedTail += (DWORD)n;
    else
      erasedTail = 0;
    done += (DWORD)n;
    ReportProgress(1, Percent(done, total));
  }
  *length = total - erasedTail;
  return true;
}

bool CZQPropertyHandler::WriteFlashImage(const BYTE* data, DWORD length) {
  ReportProgress(3, 0);
  for (DWORD done = 0; done < length;) {
    int n = (int)std::min<DWORD>(kStep, length - done);
    if (FAILED(WriteFlash(data + done, done, n))) return false;
    done += (DWORD)n;
    ReportProgress(3, Percent(done, length));
  }
  return true;
}

// Compares only the image's own length and stops at the first difference. A cancel also ends here
// as a failure.
bool CZQPropertyHandler::VerifyFlashImage(const BYTE* data, DWORD length) {
  ReportProgress(4, 0);
  BYTE block[kStep];
  for (DWORD done = 0; done < length;) {
    int n = (int)std::min<DWORD>(kStep, length - done);
    if (FAILED(ReadFlash(block, done, n))) return false;
    if (memcmp(block, data + done, (size_t)n) != 0) return false;
    done += (DWORD)n;
    ReportProgress(4, Percent(done, length));
  }
  return true;
}

int CZQPropertyHandler::BackupWorker() {
  // Every way out reports a final state, so a progress display always ends.
  DWORD length = GetFirmwareImageLength();
  if (length == 0xFFFFFFFFu || length == 0) {
    ReportProgress(5, 0);
    return -1;
  }
  std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[length]);
  if (!image) {
    ReportProgress(5, 0);
    return -2;
  }
  ReportProgress(1, 0);
  if (!ReadFlashImage(image.get(), &length)) {
    ReportProgress(5, 0);
    return -3;
  }
  if (!WriteFirmwareImageFile(m_imagePath, m_hardwareName, m_hardwareVersion, m_instanceId, m_firmwareVersion,
                              image.get(), length)) {
    ReportProgress(5, 0);
    return -4;
  }
  ReportProgress(6, 0);
  return 0;
}

int CZQPropertyHandler::UpgradeWorker() {
  char name[16] = {};
  BYTE hardwareVersion = 0, instanceId = 0;
  DWORD firmwareVersion = 0, length = 0;
  // Without a payload buffer only the header is read, which gives the size to allocate.
  if (!ReadFirmwareImageFile(m_imagePath, name, &hardwareVersion, &instanceId, &firmwareVersion, nullptr, &length) ||
      length > m_flashSize) {
    // An image larger than the flash is refused before anything is erased.
    ReportProgress(5, 0);
    return -1;
  }
  if (strncmp(name, m_hardwareName, sizeof(name)) != 0 || hardwareVersion != m_hardwareVersion ||
      instanceId != m_instanceId) {
    ReportProgress(5, 0);
    return -2;
  }
  std::unique_ptr<BYTE[]> payload(new (std::nothrow) BYTE[length ? length : 1]);
  if (!payload) {
    ReportProgress(5, 0);
    return -3;
  }
  DWORD got = length;
  // The byte sum is checked in this second read. Comparing the lengths catches a file that changed
  // between the two opens.
  if (!ReadFirmwareImageFile(m_imagePath, nullptr, nullptr, nullptr, nullptr, payload.get(), &got) || got != length) {
    ReportProgress(5, 0);
    return -4;
  }
  ReportProgress(2, 0);
  // The old contents are lost from here on, so every check that can refuse the image comes
  // earlier.
  if (FAILED(EraseFlash())) {
    ReportProgress(5, 0);
    return -5;
  }
  ReportProgress(3, 0);
  if (!WriteFlashImage(payload.get(), length)) {
    ReportProgress(5, 0);
    return -6;
  }
  ReportProgress(4, 0);
  if (!VerifyFlashImage(payload.get(), length)) {
    ReportProgress(5, 0);
    return -8;
  }
  ReportProgress(6, 0);
  return 0;
}
