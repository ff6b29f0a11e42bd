# Read by ctest after the discovered tests of this folder: the loopback tests get their
# label, run one at a time (they share one sink) and may never hang a run.
if(tarnel_alsa_test_TESTS)
  set_tests_properties(${tarnel_alsa_test_TESTS} PROPERTIES LABELS alsa RUN_SERIAL TRUE TIMEOUT 60)
endif()
