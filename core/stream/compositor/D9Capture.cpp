// Compositor capture layers.
#include "compositor/D9Capture.h"

#include <algorithm>
#include <cstring>

CD9DShowModule::CD9DShowModule() : m_nHeight(0) {}
CD9DShowModule::~CD9DShowModule() {}

void CD9DShowModule::Stop() { CDShowCapture::Stop(); }

int CD9DShowModule::Open(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat,
                         int frameDuration) {
  if (!CDShowCapture::Open(devicePath)) return 0;
  VIDEO_FORMAT_INFO format = {width, height, colorFormat, frameDuration};
  // A failure here leaves the device open; the owner's Release closes it.
  if (!CDShowCapture::SetFormat(&format)) return 0;
  m_nHeight = height;
  return 1;
}

// ---------------------------------------------------------------------------

CD9CaptureModule::CD9CaptureModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager)
    : CD9TextureModule(device, manager), m_bBackFree(0) {}

CD9CaptureModule::~CD9CaptureModule() {}

int CD9CaptureModule::Open(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat,
                           int frameDuration) {
  if (!CD9TextureModule::Create(width, height, colorFormat)) return 0;
  if (!m_capture.Open(devicePath, width, height, colorFormat, frameDuration)) return 0;
  // 1 means the back texture may be written, 0 that it holds a picture waiting for Swap.
  m_bBackFree = 1;
  return 1;
}

int CD9CaptureModule::Start() { return m_capture.Start(0); }

void CD9CaptureModule::Stop() { m_capture.Stop(); }

void CD9CaptureModule::Release() {
  if (m_capture.IsStarted()) CD9CaptureModule::Stop();
  m_capture.Close();
  CD9TextureModule::Release();
}

// Runs in two steps: fill the back texture if it is free, then try to exchange. While an earlier
// picture still waits, no sample is taken from the queue, so nothing is overwritten before it was
// exchanged.
void CD9CaptureModule::Update() {
  if (m_bBackFree == 1 && m_pBackTexture) {
    D3DLOCKED_RECT locked;
    HRESULT hr = m_pBackTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
      ReportLockFailure(hr);
      return;
    }
    int copied = 0;
    CopyLatestFrame(static_cast<BYTE*>(locked.pBits), locked.Pitch, &copied);
    m_pBackTexture->UnlockRect(0);
    // A back texture that received no frame is never shown: the layer keeps
    // its previous picture until a sample arrives.
    if (copied) m_bBackFree = 0;
  }
  // A tick does not wait for a renderer that is drawing: the picture stays in the back texture for
  // a later Update or Present. Swap takes the same lock again, so this relies on the owning thread
  // being able to re-enter it.
  if (m_lock.TryLock()) {
    Swap();
    m_lock.Unlock();
  }
}

// Returns 0 only when a sample's data cannot be reached; an empty queue or a skipped sample still
// returns 1, so callers must look at copied. Pop hands over a reference, which each path below
// gives back.
int CD9CaptureModule::CopyLatestFrame(BYTE* bits, int pitch, int* copied) {
  if (copied) *copied = 0;
  IMediaSample* sample = m_capture.DeliveryQueue()->Pop();
  if (!sample) return 1;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) {
    sample->Release();
    return 0;
  }
  const int height = m_capture.m_nHeight;
  const int stride = m_capture.Stride();
  const int topDown = m_capture.TopDown();
  const long length = sample->GetActualDataLength();
  // A sample shorter than the opened format (a driver that delivers less,
  // or a format change) would be read past its end: it is skipped.
  if (stride <= 0 || height <= 0 || (int64_t)length < (int64_t)stride * height) {
    sample->Release();
    return 1;
  }
  CopyRows(bits, pitch, data, stride, height, topDown);
  sample->Release();
  if (copied) *copied = 1;
  return 1;
}

int CD9CaptureModule::Upload(const BYTE* data, int stride, int topDown) {
  int result = 1;
  // If the back texture still waits for its exchange, the data is dropped and the result stays 1.
  if (m_bBackFree == 1 && m_pBackTexture && data) {
    D3DLOCKED_RECT locked;
    HRESULT hr = m_pBackTexture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr)) {
      ReportLockFailure(hr);
      return 0;
    }
    CopyRows(static_cast<BYTE*>(locked.pBits), locked.Pitch, data, stride, m_nHeight, topDown);
    if (FAILED(m_pBackTexture->UnlockRect(0))) result = 0;
    m_bBackFree = 0;
  }
  if (m_lock.TryLock()) {
    Swap();
    m_lock.Unlock();
  }
  return result;
}

void CD9CaptureModule::Swap() {
  CVoIPAutoLock hold(&m_lock);
  // Without a new picture this does nothing, so Present can call it on textures that did not
  // change.
  if (m_bBackFree == 0) {
    std::swap(m_pFrontTexture, m_pBackTexture);
    m_bBackFree = 1;
  }
}
