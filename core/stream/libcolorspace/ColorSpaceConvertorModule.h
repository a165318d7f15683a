// Exported colour-conversion module: a stage between a producer and a
// consumer of raw video frames that converts every pushed frame into its own
// buffer and pushes the result on.
#pragma once

#include "ColorFormat.h"
#include "ColorSpaceConverter.h"
#include "VoIPFramework.h"

class IColorSpaceConvertorModule {
 public:
  virtual void Destroy() = 0;
  // The module's own sink face, into which the producer pushes frames.
  virtual IVoIPSink* GetSink() = 0;
  // The downstream sink (borrowed); NULL stops the output.
  virtual void SetSink(IVoIPSink* sink) = 0;

  // 1 and a new module for the picture size and the pair of public formats,
  // or 0 with module unchanged.
  static int Create(int width, int height, _ZQ_COLOR_FORMAT input, _ZQ_COLOR_FORMAT output, int outputTopDown,
                    IColorSpaceConvertorModule*& module);
};

class CColorSpaceConvertorModule : public IColorSpaceConvertorModule, public IVoIPSink {
 public:
  CColorSpaceConvertorModule();

  void Destroy() override;
  IVoIPSink* GetSink() override;
  void SetSink(IVoIPSink* sink) override;
  virtual ~CColorSpaceConvertorModule();

  // A frame of the module's input format with its RAW_FRAME_INFO.
  void OnData(const void* data, int length, const void* info, int infoSize) override;

  int Init(int width, int height, _ZQ_COLOR_FORMAT input, _ZQ_COLOR_FORMAT output, int outputTopDown);

  CColorSpaceConvertorModule(const CColorSpaceConvertorModule&) = delete;
  CColorSpaceConvertorModule& operator=(const CColorSpaceConvertorModule&) = delete;

 private:
  CVoIPCritSec m_lock;
  CColorSpaceConverter m_converter;
  IVoIPSink* m_sink;
  RAW_FRAME_INFO m_outputInfo;
  BYTE* m_buffer;
  int m_bufferSize;
  int m_width;
  int m_height;
  // What an input frame must hold: its format, the bytes of one row and
  // whether its rows are planes of 4:2:0.
  DWORD m_inputFourcc;
  int m_inputRowBytes;
};
