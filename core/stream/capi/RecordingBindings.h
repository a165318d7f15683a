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
