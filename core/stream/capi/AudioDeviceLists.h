// The process-wide audio device lists behind ZQS_RefreshDevices: capture
// endpoints and the DirectSound capture and render lists. Each Build
// function replaces its list and answers 1 when the list was built.
#pragma once

int BuildAudioCaptureEndpointList();
int BuildDSoundCaptureList();
int BuildDSoundRenderList();
// Deletes the DirectSound capture list; ZQS_RefreshDevices keeps it after a
// failed capture step, so only uninitialisation calls this.
void FreeDSoundCaptureList();
void FreeDSoundRenderList();
void FreeAudioCaptureEndpointList();
