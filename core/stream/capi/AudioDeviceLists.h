// The process-wide audio device lists behind ZQS_RefreshDevices: the WASAPI
// capture endpoints and the DirectSound capture and render lists. Each Build
// function replaces its list and answers 1 when the list was built; the
// refresh order stays in capi/DeviceLists.cpp.
#pragma once

class CDirectSoundEnum;

int BuildAudioCaptureEndpointList();
// A DirectSound list that found no device counts as failed but is kept with
// what it holds (nothing); the render list is freed by the refresh then.
int BuildDSoundCaptureList();
int BuildDSoundRenderList();
// Each Free deletes its list (a refresh frees a list just before it builds
// it again).
void FreeDSoundCaptureList();
void FreeDSoundRenderList();
void FreeAudioCaptureEndpointList();

// The current lists, or NULL: read by the device functions of the
// DirectSound handle and of the monitor.
CDirectSoundEnum* DSoundCaptureList();
CDirectSoundEnum* DSoundRenderList();
