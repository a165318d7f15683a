# The AVI recorder writes through the AVI writer.
target_include_directories(zq_stream PRIVATE ${ZQ_ROOT}/core/aviwriter ${ZQ_ROOT}/core/LibZSSystem/h)
