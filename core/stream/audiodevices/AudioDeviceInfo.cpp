/*
 * Copies single rows of the endpoint and DirectSound lists into caller-owned records, checking
 * pointers and index before anything is written. It also finds the audio devices sharing hardware
 * with a given device path: the path is cut down to a key, DirectSound's private property set
 * enumerates its devices, and a static callback compares each interface path with that key and
 * passes matches to the application. The search record lives on the stack of the call that runs
 * the enumeration.
 */
#include "audiodevices/AudioDeviceInfo.h"

#include <cstring>

#include "audiodevices/AudioCapture.h"
#include "zqplatform/libloader.h"

int FillAudioCaptureInfoEx(int index, AUDIO_DEVICE_INFO* info) {
  if (!info || index < 0 || index >= GetAudioCaptureEndpointCount()) return 0;
  zq_wcslcpy(info->name, GetAudioCaptureEndpointName(index), 256);
  zq_wcslcpy(info->id, GetAudioCaptureEndpointID(index), 256);
  return 1;
}

int FillAudioCaptureInfo(int index, WCHAR* name) {
  if (!name || index < 0 || index >= GetAudioCaptureEndpointCount()) return 0;
  zq_wcslcpy(name, GetAudioCaptureEndpointName(index), 256);
  return 1;
}

int FillDSoundDeviceInfo(CDirectSoundEnum* list, int index, AUDIO_DEVICE_INFO* info) {
  if (!list || !info || index < 0 || index >= list->GetCount()) return 0;
  const WCHAR* description = list->GetDescription(index);
  const WCHAR* module = list->GetModule(index);
  zq_wcslcpy(info->name, description ? description : u"", 256);
  info->device = *list->GetGUID(index);
  zq_wcslcpy(info->id, module ? module : u"", 256);
  return 1;
}

int FillDSoundCaptureInfo3(CDirectSoundEnum* list, int index, WCHAR info[264]) {
  if (!list || !info || index < 0 || index >= list->GetCount()) return 0;
  const WCHAR* description = list->GetDescription(index);
  zq_wcslcpy(info, description ? description : u"", 256);
  // WCHAR is two bytes here, so the 16-byte GUID fills exactly the eight elements 256 to 263
  // behind the text.
  memcpy(info + 256, list->GetGUID(index), sizeof(GUID));
  return 1;
}

namespace {

struct RelatedSearch {
  const WCHAR* key;
  size_t keyLength;
  RELATED_AUDIO_DEVICE_CALLBACK callback;
  void* user;
};

BOOL CALLBACK OnRelatedDevice(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA data, LPVOID context) {
  auto* search = static_cast<RelatedSearch*>(context);
  // The length is tested first, so a path shorter than the key cannot match. The comparison stops
  // at the key's end, which lets the differing tails after the last '#' through.
  if (data && data->Interface && zq_wcslen(data->Interface) >= search->keyLength &&
      zq_wcsnicmp(data->Interface, search->key, search->keyLength) == 0) {
    RELATED_AUDIO_DEVICE_INFO info;
    info.isCapture = data->DataFlow == DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE ? 1 : 0;
    info.waveDeviceId = (int32_t)data->WaveDeviceId;
    info.deviceId = data->DeviceId;
    // Both strings are the enumeration's own pointers, not copies.
    info.description = data->Description;
    info.interfacePath = data->Interface;
    if (search->callback) search->callback(&info, search->user);
  }
  // TRUE asks for the next device; the application's callback has no way to end the search early.
  return TRUE;
}

}  // namespace

int EnumRelatedAudioDevices(const WCHAR* devicePath, RELATED_AUDIO_DEVICE_CALLBACK callback, void* user) {
  if (!devicePath) return 0;
  const WCHAR* first = zq_wcschr(devicePath, u'\\');
  const WCHAR* last = zq_wcsrchr(devicePath, u'#');
  if (!first || !last || last < first) return 0;
  // The +1 keeps the last '#' in the key. For \\?\a#b#{x} the first backslash is at 0 and the last
  // '#' at 7, giving the 8 characters \\?\a#b#. At most 259 are accepted, which leaves room for
  // the terminator.
  size_t keyLength = (size_t)(last - first) + 1;
  if (keyLength > 259) return 0;
  WCHAR key[260];
  memcpy(key, first, keyLength * sizeof(WCHAR));
  key[keyLength] = 0;

  HMODULE library = LoadLibraryW(u"dsound.dll");
  if (!library) return 0;
  // The class object is requested straight from the DLL because this private class is not
  // registered for CoCreateInstance.
  auto getClassObject = (LPFNDLLGETCLASSOBJECT)(void*)GetProcAddress(library, "DllGetClassObject");
  if (!getClassObject) {
    FreeLibrary(library);
    return 0;
  }
  IClassFactory* factory = nullptr;
  IKsPropertySet* set = nullptr;
  HRESULT hr = getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, (void**)&factory);
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_IKsPropertySet, (void**)&set);
    factory->Release();
  }
  if (FAILED(hr) || !set) {
    FreeLibrary(library);
    return 0;
  }
  RelatedSearch search{key, keyLength, callback, user};
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA request{OnRelatedDevice, &search};
  ULONG returned = 0;
  hr = set->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W, nullptr, 0, &request,
                sizeof request, &returned);
  // The object's code lives in the DLL, so it is released before the library is unloaded.
  set->Release();
  FreeLibrary(library);
  // Reports whether the enumeration ran; finding no matching device still gives 1.
  return SUCCEEDED(hr) ? 1 : 0;
}
