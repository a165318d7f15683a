// Analogue (composite and S-video) decoders.
#pragma once

#include "PropertyHandler.h"

// Handler for analogue decoders, which adds clipping, square-pixel and raw integer settings to the
// signal queries it overrides from the video handler base.
class CZQCVBSPropertyHandler : public CZQVideoPropertyHandler {
 public:
  CZQCVBSPropertyHandler();
  ~CZQCVBSPropertyHandler() override;

  int GetDeviceType() override;
  HRESULT IsSignalPresent() override;
  HRESULT IsSignalChanged() override;
  HRESULT GetSignalFormat(int* width, int* height, int* frameDuration) override;
  HRESULT OnAttach() override;

  HRESULT GetStatus(CVBSStatus* status);
  HRESULT IsSquarePixelMode();
  HRESULT SetSquarePixelMode(int on);
  HRESULT GetClip(int* left, int* top, int* width, int* height);
  HRESULT SetClip(int left, int top, int width, int height);
  HRESULT GetIntProperty(ULONG id, int* value);
  HRESULT SetIntProperty(ULONG id, int value);

 private:
  // Last status reported or read at attach; IsSignalChanged compares against it.
  CVBSStatus m_status;
};
