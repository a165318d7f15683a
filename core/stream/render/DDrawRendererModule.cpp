// The exported DirectDraw renderer module.

#include "render/DDrawRendererModule.h"

#include <new>

namespace {
// Holds the lock from construction to the end of the scope, early returns included. Copying is
// deleted because a copy would unlock a second time.
class Section {
 public:
  explicit Section(CVoIPCritSec& cs) : cs_(cs) { cs_.Lock(); }
  ~Section() { cs_.Unlock(); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  CVoIPCritSec& cs_;
};
}  // namespace

// The out parameter is written only on success, so the caller's pointer keeps its value when 0 is
// returned. The object ends through Destroy, since the interface declares no virtual destructor.
int IDDrawRendererModule::Create(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height,
                                 int useOverlay, int waitForScanLine, IDDrawRendererModule*& module) {
  auto* m = new (std::nothrow) CDDrawRendererModule();
  if (!m) return 0;
  if (!m->Init(monitor, window, format, width, height, useOverlay, waitForScanLine)) {
    delete m;
    return 0;
  }
  module = m;
  return 1;
}

// A temporary renderer does the enumeration, so no module or surface has to exist yet.
int IDDrawRendererModule::GetMonitorGUIDFromWindow(HWND window, GUID* monitor) {
  if (!monitor) return 0;
  CDDrawRenderer renderer;
  if (!renderer.LoadDDraw()) return 0;
  return renderer.FindMonitorGUID(window, monitor);
}

CDDrawRendererModule::CDDrawRendererModule() {}

CDDrawRendererModule::~CDDrawRendererModule() {}

int CDDrawRendererModule::Init(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height,
                               int useOverlay, int waitForScanLine) {
  DWORD fourcc = ColorFormatToFourCC(format);
  if (fourcc == FOURCC_UNKN) return 0;
  Section lock(m_lock);
  if (!m_renderer.LoadDDraw()) return 0;
  if (!m_renderer.Create(monitor, window, fourcc, width, height, useOverlay)) return 0;
  m_renderer.SetWaitForScanLine(waitForScanLine);
  return 1;
}

void CDDrawRendererModule::Destroy() {
  {
    // The inner scope must close before delete this, or the Section would unlock m_lock after it
    // had been destroyed with the object.
    Section lock(m_lock);
    m_renderer.UnloadDDraw();
  }
  delete this;
}

int CDDrawRendererModule::SetPosition(const RECT* source, const RECT* destination) {
  Section lock(m_lock);
  RECT clippedSource, clippedDestination;
  // SetRects also hands back the clipped rectangles; they end here and the caller gets just the
  // result.
  return m_renderer.SetRects(source, destination, &clippedSource, &clippedDestination);
}

int CDDrawRendererModule::RepaintRect(const RECT* rect) {
  Section lock(m_lock);
  return m_renderer.RepaintRect(rect);
}

int CDDrawRendererModule::BeginBatchDraw() {
  Section lock(m_lock);
  return m_renderer.BeginBatchDraw();
}

int CDDrawRendererModule::BatchDrawRect(const BYTE* data, int stride, int width, int height, int x, int y,
                                        int topDown) {
  Section lock(m_lock);
  // The source starts at 0, 0 and has the size of the target, so nothing is scaled: 64 x 48 at x
  // 10, y 20 covers columns 10 to 73 and rows 20 to 67.
  return m_renderer.BatchDrawRect(data, stride, 0, 0, width, height, x, y, width, height, topDown);
}

int CDDrawRendererModule::EndBatchDraw(int present) {
  Section lock(m_lock);
  return m_renderer.EndBatchDraw(present);
}

// The sink is a second base of the same object, so its address can differ from that of the module
// interface. It passes no ownership and ends with Destroy.
IVoIPSink* CDDrawRendererModule::GetSink() { return this; }

int CDDrawRendererModule::Reset(const GUID* monitor, HWND window, _ZQ_COLOR_FORMAT format, int width, int height,
                                int useOverlay, int waitForScanLine) {
  DWORD fourcc = ColorFormatToFourCC(format);
  if (fourcc == FOURCC_UNKN) return 0;
  Section lock(m_lock);
  // An unknown format has returned by now with the old surfaces still in place; from here on they
  // are gone, even if Create fails.
  m_renderer.DestroySurfaces();
  int result = m_renderer.Create(monitor, window, fourcc, width, height, useOverlay);
  m_renderer.SetWaitForScanLine(waitForScanLine);
  return result;
}

void CDDrawRendererModule::OnData(const void* data, int length, const void* info, int infoSize) {
  // A frame travels with its RAW_FRAME_INFO; without it the layout is unknown.
  if (!data || !info || infoSize < (int)sizeof(RAW_FRAME_INFO) || length <= 0) return;
  const auto* frame = static_cast<const RAW_FRAME_INFO*>(info);
  Section lock(m_lock);
  m_renderer.DrawImageSized(static_cast<const BYTE*>(data), length, frame->stride, frame->topDown);
}

int CDDrawRendererModule::DrawImage(const BYTE* data, int stride, int topDown) {
  Section lock(m_lock);
  return m_renderer.DrawImage(data, stride, topDown);
}

int CDDrawRendererModule::ClearImage() {
  Section lock(m_lock);
  return m_renderer.ClearSurfaces();
}
