// What the recording functions of the C interface keep about the muxers and
// recorders an application made, so that a capture handle closed while
// still bound detaches itself first instead of leaving a muxer that would
// later call into a deleted handle.
#pragma once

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
