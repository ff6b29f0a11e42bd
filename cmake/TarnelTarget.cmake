# Per-target build settings: warnings, and the sanitizers when asked for.
# Every target of the project calls tarnel_target(); nothing is set globally.
function(tarnel_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TARNEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  # The fuzzers learn from the coverage of the code they reach, so every library carries
  # the coverage hooks; only the fuzz programs link libFuzzer itself (fuzz/CMakeLists.txt).
  if(TARNEL_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
