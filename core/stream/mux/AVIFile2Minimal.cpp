#include "mux/AVIFile2.h"

#include <cstdio>

CAVIFile2::CAVIFile2() : m_boundVideoCapture(nullptr), m_boundAudioCapture(nullptr), m_started(0) {}
CAVIFile2::~CAVIFile2() { Close(); }

// No writer is bound in yet: nothing can be created or begun.
int CAVIFile2::Create(const WCHAR*) { return 0; }
int CAVIFile2::Begin() { return 0; }
int CAVIFile2::IsStarted() { return m_started; }

int CAVIFile2::SetVideoFormat(_ZQ_COLOR_FORMAT, int width, int height, int framesPerSecond) {
  CVoIPAutoLock lock(&m_lock);
  return width > 0 && height > 0 && framesPerSecond > 0 ? 1 : 0;
}

int CAVIFile2::SetAudioFormat(int, int, int) {
  CVoIPAutoLock lock(&m_lock);
  return 1;
}

int CAVIFile2::WriteStream(int stream, const void*, int length, int, int) {
  CVoIPAutoLock lock(&m_lock);
  if (!m_started) return 0;
  char line[64];
  snprintf(line, sizeof line, "avi2 WriteStream:%d-%d\n", stream, length);
  OutputDebugStringA(line);
  return 1;
}

void CAVIFile2::Close() {
  CVoIPAutoLock lock(&m_lock);
  m_started = 0;
}
