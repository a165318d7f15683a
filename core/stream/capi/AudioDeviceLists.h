// The process-wide audio device lists behind ZQS_RefreshDevices: capture
// endpoints and the DirectSound capture and render lists. Each Build
// function replaces its list and answers 1 when the list was built. The
// audio device layer fills these in, with the audio functions of the C
// interface (capi/AudioDeviceLists.cpp), and the refresh order stays in
// capi/DeviceLists.cpp.
#pragma once

int BuildAudioCaptureEndpointList();
int BuildDSoundCaptureList();
int BuildDSoundRenderList();
// Each Free deletes its list (a refresh frees a list just before it builds
// it again; a failed capture step keeps what the new list holds).
void FreeDSoundCaptureList();
void FreeDSoundRenderList();
void FreeAudioCaptureEndpointList();
