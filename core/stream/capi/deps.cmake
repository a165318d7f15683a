# The C interface reports each capture device's family through the device
# property library.
target_link_libraries(zq_stream PUBLIC zenquilldevice)
# Every exported function answers through the system library's failure
# boundary.
target_include_directories(zq_stream PRIVATE ${ZQ_ROOT}/core/LibZSSystem/h)
# The library's sources take the shared records from the layers that define
# them (see ZQStream.h).
target_compile_definitions(zq_stream PRIVATE ZQ_STREAM_LAYER_RECORDS)
# Unfinished recordings are rebuilt by the MP4 writer's recovery.
target_include_directories(zq_stream PRIVATE ${ZQ_ROOT}/core/mp4recovery)
