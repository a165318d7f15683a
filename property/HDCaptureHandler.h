// HD capture devices: the HD capture and HDMI property sets.
#pragma once

#include "PropertyHandler.h"

// Answers the common signal queries for HD capture devices and adds the operations that only this
// family has, from input selection and sampling to clipping and HDMI. Callers reach the added
// operations through the virtual table, where they follow the entries inherited from the base, so
// their order is part of the interface. Attaching works as in the base: the capture filter's
// interfaces are stored first, then OnAttach runs, and requests need an attached handler.
class CZQHDCapturePropertyHandler : public CZQVideoPropertyHandler {
 public:
  CZQHDCapturePropertyHandler();
  ~CZQHDCapturePropertyHandler() override;

  int GetDeviceType() override;
  HRESULT IsSignalPresent() override;
  HRESULT IsSignalChanged() override;
  HRESULT IsSignalProgressive() override;
  HRESULT GetSignalFormat(int* width, int* height, int* frameDuration) override;
  HRESULT OnAttach() override;

  // Numbering starts at 18 because the base takes 0 to 17: two destructor entries and sixteen
  // operations. A new virtual in a base class, or one inserted here, would shift every later slot.
  virtual HRESULT IsAutoDetectInputType();                             // 18
  virtual HRESULT SetAutoDetectInputType(int enable);                  // 19
  virtual HRESULT GetSupportedInputTypes(int* mask);                   // 20
  virtual HRESULT GetInputType(int* type);                             // 21
  virtual HRESULT SetInputType(int type);                              // 22
  virtual HRESULT GetScaleType(int* type);                             // 23
  virtual HRESULT SetScaleType(int type);                              // 24
  virtual HRESULT GetDeinterlaceType(int* type);                       // 25
  virtual HRESULT SetDeinterlaceType(int type);                        // 26
  virtual HRESULT GetFlipMode(int* horizontal, int* vertical);         // 27
  virtual HRESULT SetFlipMode(int horizontal, int vertical);           // 28
  virtual HRESULT GetRGBComponentProcParam(int* a1, int* b1, int* a2, int* b2, int* a3, int* b3);  // 29
  virtual HRESULT SetRGBComponentProcParam(int a1, int b1, int a2, int b2, int a3, int b3);        // 30
  virtual HRESULT GetSamplingPhaseRange(BYTE* min, BYTE* max, BYTE* def);  // 31
  virtual HRESULT GetSamplingPhase(BYTE* phase);                           // 32
  // The automatic flag is set here, but GetSamplingPhase returns only the phase byte.
  virtual HRESULT SetSamplingPhase(int automatic, BYTE phase);             // 33
  virtual HRESULT GetSamplingCountRange(int* min, int* max, int* def);     // 34
  virtual HRESULT GetSamplingCount(int* count);                            // 35
  virtual HRESULT SetSamplingCount(int count);                             // 36
  virtual HRESULT GetDefClip(int* x, int* y, int* width, int* height);     // 37
  virtual HRESULT GetClip(int* x, int* y, int* width, int* height);        // 38
  virtual HRESULT SetClip(int x, int y, int width, int height);            // 39
  virtual HRESULT IsHDMIPropertySupported();                               // 40
  virtual HRESULT GetHDMIInfoFrame(int type, ZQP_HDMI_INFOFRAME* frame);   // 41
  virtual HRESULT GetAKSV(BYTE* aksv);                                     // 42
  virtual HRESULT SetRepeaterMode(const void* settings);                   // 43
  // HDMIEdidBlock has room for 256 bytes, which is two EDID blocks of 128.
  virtual HRESULT SetEDID(const BYTE* edid, int size);                     // 44
  virtual HRESULT GetEDID(BYTE* edid, int* size);                          // 45
  virtual HRESULT GetHDCPStatus(int* status);                              // 46
  virtual HRESULT SetHDCPContent(int enable);                              // 47
  virtual HRESULT GetHDCPContent(int* enable);                             // 48

  // Not virtual, so it takes no slot and can be moved freely.
  HRESULT GetStatus(HDCaptureStatus* status);

 protected:
  // Sampling operations need input type 1.
  HRESULT CheckSamplingInput();
  int m_statusWord;
};
