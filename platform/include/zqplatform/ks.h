// Kernel streaming as the capture driver offers it through a capture filter:
// the identifier records of property, method and event requests, the event
// notification record and IKsControl. IKsPropertySet lives in dshow.h.
#pragma once

#include "zqplatform/com.h"
// The records alone (ZQ_KS_RECORDS_ONLY) serve layout checks of other
// pointer widths without the rest of DirectShow.
#ifndef ZQ_KS_RECORDS_ONLY
#include "zqplatform/dshow.h"
#endif

// One request: the set, the item in it and what to do with it.
struct KSIDENTIFIER {
  union {
    struct {
      GUID Set;
      ULONG Id;
      ULONG Flags;
    };
    LONGLONG Alignment;
  };
};
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;
static_assert(sizeof(KSIDENTIFIER) == 24, "KSIDENTIFIER");

#define KSPROPERTY_SUPPORT_GET 0x00000001
#define KSPROPERTY_SUPPORT_SET 0x00000002
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSMETHOD_TYPE_SEND 0x00000001
#define KSEVENT_TYPE_ENABLE 0x00000001
#define KSEVENTF_EVENT_HANDLE 0x00000001

// How the driver tells of an enabled event; only the event-handle form is
// modelled.
struct KSEVENTDATA {
  ULONG NotificationType;
  union {
    struct {
      HANDLE Event;
      ULONG_PTR Reserved[2];
    } EventHandle;
    struct {
      HANDLE Semaphore;
      ULONG Reserved;
      LONG Adjustment;
    } SemaphoreHandle;
    struct {
      PVOID Unused;
      LONG_PTR Alignment[2];
    } Alignment;
  };
};
typedef KSEVENTDATA* PKSEVENTDATA;
static_assert(sizeof(KSEVENTDATA) == (sizeof(void*) == 8 ? 32 : 16), "KSEVENTDATA");

DEFINE_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

struct IKsControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                               ULONG dataLength, ULONG* bytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                                             ULONG* bytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                                            ULONG* bytesReturned) = 0;
};
ZQ_DECLARE_IID(IKsControl, IID_IKsControl)
