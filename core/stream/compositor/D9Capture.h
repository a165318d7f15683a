// A live capture layer of the compositor: the device's streaming thread
// queues samples, the core's tick copies the newest into the back texture
// and the textures are exchanged when no renderer is drawing them.
#pragma once

#include <atomic>

#include "capture/DShowCapture.h"
#include "compositor/D9Texture.h"

class CD9DShowModule : public CDShowCapture {
 public:
  CD9DShowModule();
  ~CD9DShowModule() override;
  void Stop() override;

  int Open(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat, int frameDuration);

  CDShowCaptureSampleBuffer* DeliveryQueue() { return &m_deliveryQueue; }
  int Stride() const { return m_nStride; }
  int TopDown() const { return m_bTopDown; }

  int m_nHeight;
};

class CD9CaptureModule : public CD9TextureModule {
 public:
  CD9CaptureModule(IDirect3DDevice9Ex* device, IDirect3DDeviceManager9* manager);
  ~CD9CaptureModule() override;
  void Release() override;
  void Update() override;
  int Upload(const BYTE* data, int stride, int topDown) override;
  void Swap() override;
  int Start() override;
  void Stop() override;

  int Open(const WCHAR* devicePath, int width, int height, _ZQ_COLOR_FORMAT colorFormat, int frameDuration);
  // Copies the newest queued sample into the locked bits. *copied (when
  // given) tells whether a frame was written: before the queue is ready
  // nothing is, and a sample too short for the opened format is skipped.
  int CopyLatestFrame(BYTE* bits, int pitch, int* copied = nullptr);

 protected:
  // Read and written by the tick thread outside the texture's lock and by
  // Swap inside it.
  std::atomic<int> m_bBackFree;
  CD9DShowModule m_capture;
};
