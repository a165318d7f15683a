// The conversion table and the converter object through which the core
// library converts pictures between FOURCC formats.
#pragma once

#include "ColorSpace.h"

// Converts a rectangle of a source image into a rectangle of the same size of
// a destination image. Rectangles are in picture coordinates (row 0 is the
// top row); flags bit 0: source stored bottom-up, bit 1: destination stored
// bottom-up. srcWidth and dstWidth are not read. Returns 1.
typedef int (*ColorSpaceRoutine)(const BYTE* src, int srcPitch, int srcWidth, int srcHeight, int srcX, int srcY,
                                 BYTE* dst, int dstPitch, int dstWidth, int dstHeight, int dstX, int dstY,
                                 int width, int height, int flags);

// The targets of a source in preference order and their routines; 0 and the
// outputs untouched when the source has no entry.
int GetColorSpaceRoutines(DWORD source, DWORD* count, const DWORD** targets, const ColorSpaceRoutine** routines);
int GetOutputColorSpaces(DWORD source, DWORD* count, const DWORD** targets);

// A converter bound to one (source, target) pair. Each user owns its own and
// calls it from one thread at a time.
class CColorSpaceConverter {
 public:
  CColorSpaceConverter();
  virtual ~CColorSpaceConverter();

  // 1 when bound to the pair; 0 keeps the previous pair.
  int SetFormats(DWORD source, DWORD target);
  // The chosen routine's result, or 0 before a pair was chosen.
  int Convert(const BYTE* src, int srcPitch, int srcWidth, int srcHeight, int srcX, int srcY, BYTE* dst,
              int dstPitch, int dstWidth, int dstHeight, int dstX, int dstY, int width, int height, int flags);

  DWORD GetSourceFormat() const { return m_source; }
  DWORD GetTargetFormat() const { return m_target; }
  ColorSpaceRoutine GetRoutine() const { return m_routine; }

 private:
  DWORD m_source;
  DWORD m_target;
  ColorSpaceRoutine m_routine;
};
