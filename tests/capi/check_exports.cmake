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
  ZQS_VideoCaptureCreateSnapShotEx)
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
