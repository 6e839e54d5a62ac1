# The environment of the build and its addresses. They are compiled into the program through a
# generated source file; nothing at run time changes them.

set(ORBENIT_AGENT_TYPE "Prod" CACHE STRING "Environment the program is built for: Prod, Test or Dev")
set_property(CACHE ORBENIT_AGENT_TYPE PROPERTY STRINGS Prod Test Dev)

set(ORBENIT_PROD_WEB_SETUP_URL "https://websetup.orbenit.example/" CACHE STRING "Web setup service, Prod")
set(ORBENIT_PROD_WEB_SETUP_WEB_URL "https://setup.orbenit.example" CACHE STRING "Approval page, Prod")
set(ORBENIT_PROD_ACCOUNT_URL "https://account.orbenit.example/personal-area-main/my-products"
    CACHE STRING "Customer account page, Prod")
set(ORBENIT_TEST_WEB_SETUP_URL "https://websetup.test.orbenit.example/" CACHE STRING "Web setup service, Test")
set(ORBENIT_TEST_WEB_SETUP_WEB_URL "https://setup.test.orbenit.example" CACHE STRING "Approval page, Test")
set(ORBENIT_TEST_ACCOUNT_URL "https://account.test.orbenit.example/personal-area-main/my-products"
    CACHE STRING "Customer account page, Test")
set(ORBENIT_DEV_WEB_SETUP_URL "https://websetup.dev.orbenit.example/" CACHE STRING "Web setup service, Dev")
set(ORBENIT_DEV_WEB_SETUP_WEB_URL "https://setup.dev.orbenit.example" CACHE STRING "Approval page, Dev")
set(ORBENIT_DEV_ACCOUNT_URL "https://account.dev.orbenit.example/personal-area-main/my-products"
    CACHE STRING "Customer account page, Dev")

set(ORBENIT_SETUP_VERSION "3.4.1.1057" CACHE STRING "The installer's own four-part version")
set(ORBENIT_RUNTIME_IDENTIFIER "win-x64" CACHE STRING "Runtime identifier sent to the web setup service")

set(ORBENIT_BUILD_SETTINGS_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/BuildSettings.cpp.in")

# orbenit_build_settings_source(<output> [AGENT_TYPE <type>] [TEST_WEB_SETUP_URL <url>]
#                               [TEST_WEB_SETUP_WEB_URL <url>])
# Writes the source that defines the build settings; the cache values apply unless overridden.
# Each program (and each test program) compiles exactly one such source.
function(orbenit_build_settings_source output)
  cmake_parse_arguments(ARG "" "AGENT_TYPE;TEST_WEB_SETUP_URL;TEST_WEB_SETUP_WEB_URL" "" ${ARGN})
  set(AGENT_TYPE "${ORBENIT_AGENT_TYPE}")
  set(TEST_WEB_SETUP_URL "${ORBENIT_TEST_WEB_SETUP_URL}")
  set(TEST_WEB_SETUP_WEB_URL "${ORBENIT_TEST_WEB_SETUP_WEB_URL}")
  if(ARG_AGENT_TYPE)
    set(AGENT_TYPE "${ARG_AGENT_TYPE}")
  endif()
  if(ARG_TEST_WEB_SETUP_URL)
    set(TEST_WEB_SETUP_URL "${ARG_TEST_WEB_SETUP_URL}")
  endif()
  if(ARG_TEST_WEB_SETUP_WEB_URL)
    set(TEST_WEB_SETUP_WEB_URL "${ARG_TEST_WEB_SETUP_WEB_URL}")
  endif()
  if(NOT AGENT_TYPE MATCHES "^(Prod|Test|Dev)$")
    message(FATAL_ERROR "Unknown agent type: ${AGENT_TYPE}")
  endif()
  configure_file("${ORBENIT_BUILD_SETTINGS_TEMPLATE}" "${output}" @ONLY)
endfunction()
