// The base of every device-family handler: the capture filter's
// kernel-streaming interfaces, the requests the families share, and the
// firmware operations. The virtual operations keep a fixed slot order that
// the derived families extend.
#pragma once

#include <atomic>

#include "PropertyRecords.h"
#include "zqplatform/dshow.h"

class CZQPropertyHandler {
 public:
  CZQPropertyHandler();
  virtual ~CZQPropertyHandler();

  virtual HRESULT GetHardwareInfo(ZQP_HARDWARE_INFO* info);
  virtual HRESULT EnableEventNotify(const GUID& eventSet, int eventId, HANDLE event);
  virtual int GetDeviceType();
  virtual HRESULT GetDeviceInfo(char* name, char* code, BYTE* hardwareVersion, DWORD* firmwareVersion,
                                DWORD* infoWord, DWORD* flashValid, BYTE* chipCode, char* serial);
  virtual HRESULT ReadFeatureMemory(WORD offset, void* buffer, int length);
  virtual HRESULT BackupFirmware(const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback, void* context);
  virtual HRESULT UpgradeFirmware(const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback, void* context);
  virtual HRESULT FinishFirmwareOperations(int cancel);
  virtual HRESULT IsSignalPresent();
  virtual HRESULT IsSignalChanged();
  virtual HRESULT IsSignalProgressive();
  virtual HRESULT GetSignalFormat(int* width, int* height, int* frameDuration);
  virtual HRESULT OnAttach();
  virtual void OnDetach();
  virtual int BackupWorker();
  virtual int UpgradeWorker();

  HRESULT Attach(IUnknown* captureFilter);
  void Detach();
  HRESULT AttachPropertySet(IKsPropertySet* propertySet);
  IKsPropertySet* DetachPropertySet();
  HRESULT IsPropertySupported(const GUID& set, ULONG id);
  HRESULT CallKsMethod(const GUID& set, ULONG id, void* buffer, ULONG length, ULONG* bytesReturned);
  HRESULT GetInstanceId(BYTE* id);

  // Waits for a running firmware worker; closing a handle runs it first, so
  // a worker never outlives its handler.
  void WaitForFirmwareWorker();

  // Flash access through the device method set (public for the workers'
  // thread functions and for tests of the loops).
  HRESULT ReadFlash(BYTE* buffer, DWORD address, int length);
  HRESULT WriteFlash(const BYTE* data, DWORD address, int length);
  HRESULT EraseFlash();
  DWORD GetFirmwareImageLength();
  bool ReadFlashImage(BYTE* buffer, DWORD* length);
  bool WriteFlashImage(const BYTE* data, DWORD length);
  bool VerifyFlashImage(const BYTE* data, DWORD length);
  void ReportProgress(int state, int percent);
  int FirmwareState() const { return m_state; }

 protected:
  HRESULT StartFirmwareOperation(bool upgrade, const WCHAR* path, ZQP_FIRMWARE_CALLBACK callback, void* context);
  bool PrepareFirmwareOperation();

  IKsPropertySet* m_propertySet;
  IKsControl* m_control;
  // Firmware operation.
  WCHAR m_imagePath[260];
  ZQP_FIRMWARE_CALLBACK m_callback;
  void* m_context;
  // Shared between the caller's thread and the worker: atomic, so that the
  // worker sees a cancel and the caller the last reported state.
  std::atomic<int> m_state;
  HANDLE m_thread;
  std::atomic<int> m_cancel;
  BYTE m_hardwareVersion;
  BYTE m_instanceId;
  BYTE m_chipCode;
  DWORD m_firmwareVersion;
  DWORD m_flashSize;
  char m_hardwareName[16];
};

class CZQVideoPropertyHandler : public CZQPropertyHandler {
 public:
  CZQVideoPropertyHandler();
  ~CZQVideoPropertyHandler() override;

  HRESULT OnAttach() override;
  void OnDetach() override;

  HRESULT GetKsProperty(const GUID& set, ULONG id, void* data, ULONG length, ULONG* bytesReturned);
  HRESULT SetKsProperty(const GUID& set, ULONG id, const void* data, ULONG length);
  HRESULT GetVideoProcParamRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def);
  HRESULT GetVideoProcParam(LONG property, LONG* value);
  HRESULT SetVideoProcParam(LONG property, LONG value);

 protected:
  IAMVideoProcAmp* m_procAmp;
};

// Bounded text copies that always terminate (width > 0).
void CopyText(char* dst, const char* src, size_t width);
void CopyText(WCHAR* dst, const WCHAR* src, size_t width);
