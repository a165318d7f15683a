// What the recording functions of the C interface keep about the muxers and
// recorders an application made, so that a capture handle closed while
// still bound detaches itself first instead of leaving a muxer that would
// later call into a deleted handle.
#pragma once

#include "zqplatform/win32.h"

class CDShowCaptureEx;
class CAudioCaptureEx;
class CDSoundCaptureEx;

// Called by the close functions of the capture handles before the handle is
// deleted: every MP4 muxer and AVI recorder bound to it lets it go.
void ReleaseVideoCaptureBindings(CDShowCaptureEx* capture);
void ReleaseAudioCaptureBindings(CAudioCaptureEx* capture);
void ReleaseDSoundCaptureBindings(CDSoundCaptureEx* capture);

// Whether a handle is a DirectSound audio capture handle now open (made by
// ZQS_OpenAudioCapture3 and not yet closed): the AVI recorder takes either
// kind of audio handle through one argument.
bool IsDSoundCaptureHandle(const void* handle);

// The compositor's main renderer detaches itself from a muxer through this
// function (it takes the renderer and NULL); without one set, a muxer
// bound to a renderer only clears the binding.
void SetMainRendererMP4Unbinder(void (*unbind)(void* renderer));

// The video mixer's functions detach a mixer from a muxer through this
// function (it takes the mixer); a mixer that is destroyed lets every muxer
// bound to it go first.
void SetVideoMixerMP4Unbinder(void (*unbind)(void* mixer));
void ReleaseVideoMixerBindings(void* mixer);
// Called by ZQS_CloseVideoCapture: the capture leaves every mixer it is a
// channel of.
void ReleaseVideoCaptureMixerChannels(CDShowCaptureEx* capture);

class CMP4MuxerModule;

// The compositor's recording: opens a recoverable MP4 file, binds the main
// renderer (through bindRenderer, its video track) and then the audio
// capture (its AAC track, slot 0), and keeps the muxer among the live ones,
// so that closing the audio capture or destroying the renderer first
// detaches it. Either source may be NULL.
CMP4MuxerModule* CreateMainRendererMP4Muxer(const WCHAR* path, int timeScale, void* mainRenderer,
                                            int (*bindRenderer)(void* renderer, CMP4MuxerModule* muxer),
                                            CAudioCaptureEx* audioCapture);

// Called before the compositor's main renderer is destroyed: every muxer
// bound to it lets it go (through the unbinder).
void ReleaseMainRendererBindings(void* renderer);
