# The compositor's main renderer feeds the H.264 encoder.
target_include_directories(zq_stream PRIVATE ${ZQ_ROOT}/core/libmfxencoder)
