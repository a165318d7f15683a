# Included by CTest after the discovered tests: the minute-long recording
# runs its capture, encoder and mixer threads against the virtual clock, and
# on a machine crowded by the other tests its tracks can end further apart
# than the check allows, so it runs on its own.
set_tests_properties(Recording.AMinuteOfNtscCaptureBecomesAnMp4ThatPlaysWithEverySample PROPERTIES RUN_SERIAL TRUE)
