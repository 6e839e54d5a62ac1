# orbenit_warnings(<target>): the project's warning set, as errors when asked for.
function(orbenit_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ORBENIT_SANITIZE)
    # g++ 12 reports uninitialized members inside libstdc++'s <regex> and <functional> once the
    # sanitizers' instrumentation is in: false alarms, and the plain build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(ORBENIT_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
