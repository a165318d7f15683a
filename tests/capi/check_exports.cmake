# Fails unless every name below is a defined dynamic symbol of LIBRARY.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(names
  ZQS_Initialize ZQS_Uninitialize ZQS_RefreshDevices _Z18ZQS_InitializeCorev
  ZQS_GetVideoCaptureCount ZQS_GetVideoCaptureInfo ZQS_GetVideoCaptureInfoEx
  ZQS_GetAudioCaptureCount ZQS_GetAudioCaptureInfo ZQS_GetAudioCaptureInfoEx
  ZQS_GetDSoundRendererCount ZQS_GetDSoundRendererInfo
  ZQS_OpenVideoCapture ZQS_CloseVideoCapture ZQS_ShowVideoCapturePropertyDialog
  ZQS_ShowVideoCapturePinPropertyDialog ZQS_OpenVideoCapturePropertyHandle ZQS_QueryInterface
  ZQS_TestVideoCaptureFormat ZQS_SetVideoCaptureFormat ZQS_GetVideoCaptureFormat
  ZQS_SetVideoCaptureBuffering ZQS_GetVideoCaptureAMPValue ZQS_SetVideoCaptureAMPValue
  ZQS_SetVideoCaptureCallback ZQS_SetVideoCaptureCallbackEx ZQS_StartVideoCapture
  ZQS_StopVideoCapture ZQS_IsVideoCaptureStarted ZQS_VideoCaptureCreateSnapShot
  ZQS_VideoCaptureCreateSnapShotEx ZQS_EnumRelatedAudioDevice
  ZQS_OpenAudioCaptureEx ZQS_CloseAudioCapture ZQS_SetAudioCaptureFormat ZQS_SetAudioCaptureCallback
  ZQS_SetAudioCaptureCallbackEx ZQS_StartAudioCapture ZQS_StopAudioCapture ZQS_SetAudioWaveFileOutput
  ZQS_SetAudioMonitor ZQS_SetAudioMonitorEx ZQS_SetAudioMeterCallback ZQS_SetAudioMeterCallbackEx
  ZQS_IsSupportH264HD ZQS_OpenVideoH264Encoder ZQS_H264EncoderForceKeyFrame ZQS_CloseVideoH264Encoder
  ZQS_OpenAudioAACEncoder ZQS_SetAudioAACEncoderCallback ZQS_CloseAudioAACEncoder
  ZQS_CreateAVIMuxer ZQS_StartAVIMuxer ZQS_StopAVIMuxer ZQS_DestroyAVIMuxer
  ZQS_CreateMP4MuxerEx ZQS_StartMP4Muxer ZQS_PauseMP4Muxer ZQS_ResumeMP4Muxer ZQS_StopMP4Muxer
  ZQS_DestroyMP4Muxer ZQS_ReCloseBadMP4 CalcH264Bitrate
  ZQS_GetAudioCaptureCount3 ZQS_GetAudioCaptureInfo3 ZQS_OpenAudioCapture3 ZQS_CloseAudioCapture3
  ZQS_SetAudioCaptureFormat3 ZQS_SetAudioCaptureCallback3 ZQS_StartAudioCapture3 ZQS_StopAudioCapture3
  ZQS_SetAudioWaveFileOutput3 ZQS_SetAudioMonitor3 ZQS_SetAudioMonitor3Ex ZQS_SetAudioMeterCallback3
  ZQS_SetAudioMeterCallbackEx3 ZQS_OpenAudioAACEncoder3 ZQS_SetAudioAACEncoderCallback3
  ZQS_CloseAudioAACEncoder3 ZQS_CreateMP4MuxerEx3
  ZQS_OpenAudioCapture ZQS_IsSupportH264 ZQS_CreateH264Encoder ZQS_CreateH264EncoderEx
  ZQS_SetVideoCaptureEncoderOutput ZQS_SetH264EncoderCallback ZQS_H264EncoderGetExtraData
  ZQS_CreateMP4Muxer ZQS_MP4MuxerAddVideoStream ZQS_MP4MuxerAddAudioStream ZQS_MP4MuxerPutFrame
  ZQS_DestroyH264Encoder _ZN15IAVIMuxerModule6CreateEPKDsRPS_)
set(missing "")
foreach(name ${names})
  if(NOT symbols MATCHES " T ${name}\n")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported with this name: ${missing}")
endif()
message(STATUS "${LIBRARY}: every name exported")
