# Codec and resampling libraries of the audio modules: libavcodec's AAC
# encoder and libresample for sample-rate conversion.
pkg_check_modules(ZQ_AUDIO_CODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_library(ZQ_RESAMPLE_LIBRARY NAMES resample REQUIRED)
find_path(ZQ_RESAMPLE_INCLUDE_DIR libresample.h REQUIRED)
target_include_directories(zq_stream PRIVATE ${ZQ_RESAMPLE_INCLUDE_DIR})
target_link_libraries(zq_stream PUBLIC PkgConfig::ZQ_AUDIO_CODEC ${ZQ_RESAMPLE_LIBRARY})
