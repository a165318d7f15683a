# The encoder module stands on the H.264 encoder library.
target_link_libraries(zq_stream PUBLIC zq_mfxencoder)
target_include_directories(zq_stream PRIVATE ${ZQ_ROOT}/core/LibZSSystem/h)
