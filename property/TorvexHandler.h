// PCI Express capture cards, answered through their driver's interface.
#pragma once

#include <vector>

#include "HDCaptureHandler.h"

// Holds one driver reference and little state of its own: settings are read from the driver on
// each call, and only the input index, the notification cookies and the last reported signal are
// kept.
class CTorvexPropertyHandler : public CZQHDCapturePropertyHandler {
 public:
  // Check the handler by calling OnAttach: construction itself does not report a failed attach.
  explicit CTorvexPropertyHandler(IUnknown* captureFilter);
  ~CTorvexPropertyHandler() override;

  HRESULT GetHardwareInfo(ZQP_HARDWARE_INFO* info) override;
  HRESULT EnableEventNotify(const GUID& eventSet, int eventId, HANDLE event) override;
  int GetDeviceType() override;
  HRESULT GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion, DWORD* firmwareVersion, DWORD* infoWord,
                        DWORD* flashValid, BYTE* chipCode, char* serial) override;
  HRESULT ReadFeatureMemory(WORD offset, void* buffer, int length) override;
  HRESULT IsSignalPresent() override;
  HRESULT IsSignalChanged() override;
  HRESULT IsSignalProgressive() override;
  HRESULT GetSignalFormat(int* width, int* height, int* frameDuration) override;
  HRESULT OnAttach() override;

  HRESULT IsAutoDetectInputType() override;
  HRESULT SetAutoDetectInputType(int enable) override;
  HRESULT GetSupportedInputTypes(int* mask) override;
  HRESULT GetInputType(int* type) override;
  HRESULT SetInputType(int type) override;
  HRESULT GetScaleType(int* type) override;
  HRESULT SetScaleType(int type) override;
  HRESULT GetDeinterlaceType(int* type) override;
  HRESULT SetDeinterlaceType(int type) override;
  HRESULT GetFlipMode(int* horizontal, int* vertical) override;
  HRESULT SetFlipMode(int horizontal, int vertical) override;
  HRESULT GetRGBComponentProcParam(int* a1, int* b1, int* a2, int* b2, int* a3, int* b3) override;
  HRESULT SetRGBComponentProcParam(int a1, int b1, int a2, int b2, int a3, int b3) override;
  HRESULT GetSamplingPhaseRange(BYTE* min, BYTE* max, BYTE* def) override;
  HRESULT GetSamplingPhase(BYTE* phase) override;
  HRESULT SetSamplingPhase(int automatic, BYTE phase) override;
  HRESULT GetSamplingCountRange(int* min, int* max, int* def) override;
  HRESULT GetSamplingCount(int* count) override;
  HRESULT SetSamplingCount(int count) override;
  HRESULT GetDefClip(int* x, int* y, int* width, int* height) override;
  HRESULT GetClip(int* x, int* y, int* width, int* height) override;
  HRESULT SetClip(int x, int y, int width, int height) override;
  HRESULT IsHDMIPropertySupported() override;
  HRESULT GetHDMIInfoFrame(int type, ZQP_HDMI_INFOFRAME* frame) override;
  HRESULT GetAKSV(BYTE* aksv) override;
  HRESULT SetRepeaterMode(const void* settings) override;
  HRESULT SetEDID(const BYTE* edid, int size) override;
  HRESULT GetEDID(BYTE* edid, int* size) override;

  // Takes a reference that DetachDriver gives back, so calls must be paired; a second attach would
  // overwrite the first pointer.
  HRESULT AttachDriver(IUnknown* captureFilter);
  void DetachDriver();
  // Needs an attached driver and a non-null timing.
  HRESULT GetTimings(HDCaptureDefaultTiming* timing);

 private:
  // Sampling operations need input type 1 and a signal.
  HRESULT SamplingPrologue(TorvexInputStatus* status);
  // Needs no driver, as it works on the status alone.
  static TorvexVideoTiming TimingOf(const TorvexInputStatus& status);
  // Writes min and max only when it returns S_OK.
  HRESULT CountLimits(const TorvexVideoTiming& t, int* min, int* max);

  // Owned reference; null means not attached.
  ITorvexDeviceControl* m_driver;
  // Read once at attach and not refreshed afterwards.
  BYTE m_inputIndex;
  // One entry for each successful registration, valid only for the current m_driver.
  std::vector<ULONGLONG> m_cookies;
  // Default clip width and height, frame duration and change word, in that order; all zero stands
  // for no signal.
  DWORD m_signalCache[4];
};
