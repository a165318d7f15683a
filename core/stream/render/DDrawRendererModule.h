// The exported DirectDraw renderer module: one renderer behind a lock, fed
// through its sink face or by direct calls; the video renderer handle of the
// C interface is the same object.
#pragma once

#include "ColorFormat.h"
#include "VoIPFramework.h"
#include "render/DDrawRenderer.h"

class IDDrawRendererModule {
 public:
  virtual void Destroy() = 0;
  virtual int SetPosition(const RECT* source, const RECT* destination) = 0;
  virtual int RepaintRect(const RECT* rect) = 0;
  virtual int BeginBatchDraw() = 0;
  virtual int BatchDrawRect(const BYTE* data, int stride, int width, int height, int x, int y, int topDown) = 0;
  virtual int EndBatchDraw(int present) = 0;
  virtual IVoIPSink* GetSink() = 0;
  virtual int Reset(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height, int useOverlay,
                    int waitForScanLine) = 0;

  static int Create(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height, int useOverlay,
                    int waitForScanLine, IDDrawRendererModule*& module);
  // 1 with the GUID of the DirectDraw device of the window's monitor; 0 when
  // none matched (GUID_NULL written) or DirectDraw cannot enumerate (nothing
  // written).
  static int GetMonitorGUIDFromWindow(HWND window, GUID* monitor);
};

class CDDrawRendererModule : public IDDrawRendererModule, public IVoIPSink {
 public:
  CDDrawRendererModule();
  virtual ~CDDrawRendererModule();

  int Init(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height, int useOverlay,
           int waitForScanLine);

  void Destroy() override;
  int SetPosition(const RECT* source, const RECT* destination) override;
  int RepaintRect(const RECT* rect) override;
  int BeginBatchDraw() override;
  int BatchDrawRect(const BYTE* data, int stride, int width, int height, int x, int y, int topDown) override;
  int EndBatchDraw(int present) override;
  IVoIPSink* GetSink() override;
  int Reset(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height, int useOverlay,
            int waitForScanLine) override;

  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int DrawImage(const BYTE* data, int stride, int topDown);
  int ClearImage();

 private:
  CDDrawRenderer m_renderer;
  CVoIPCritSec m_lock;
};
