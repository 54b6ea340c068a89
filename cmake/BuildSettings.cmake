# Settings of the build: compiled into one generated header, each overridable at run
# time by the environment variable SONQUILL_<NAME>. Secrets have no default here.
set(SK_BUILD_SETTING_NAMES
  API_BASE_URL
  API_TEST_BASE_URL
  API_KEY_PREFIX
  API_GID
  API_POS
  API_CITY
  SPEECH_HOST
  SPEECH_APP_ID
  SPEECH_ACCESS_KEY
  SPEECH_SECRET_KEY
  LOG_PUBLIC_KEY
  WEB_HOST
  UPDATE_FEED_URL
  DONGLE_SOCKET
)

set(SK_SETTING_API_BASE_URL "" CACHE STRING "Base URL of the business API")
set(SK_SETTING_API_TEST_BASE_URL "" CACHE STRING "Base URL of the business API's test environment")
set(SK_SETTING_API_KEY_PREFIX "" CACHE STRING "Key prefix of the business API bodies (8 characters)")
set(SK_SETTING_API_GID_DEFAULT "5c2e8f1a9d3b7046e8a1c5f2b9d04e73")
set(SK_SETTING_API_GID "${SK_SETTING_API_GID_DEFAULT}" CACHE STRING "Client \"gid\" of the business API (32 lower-case hex characters)")
# A gid is never empty: a build folder made when it had no default gets the default now.
if(SK_SETTING_API_GID STREQUAL "")
  set_property(CACHE SK_SETTING_API_GID PROPERTY VALUE "${SK_SETTING_API_GID_DEFAULT}")
endif()
set(SK_SETTING_API_POS "" CACHE STRING "Place name sent as \"pos\" to the business API")
set(SK_SETTING_API_CITY "" CACHE STRING "City name sent as \"city\" to the business API")
set(SK_SETTING_SPEECH_HOST "" CACHE STRING "Speech-recognition WebSocket host")
set(SK_SETTING_SPEECH_APP_ID "" CACHE STRING "Speech-recognition application id")
set(SK_SETTING_SPEECH_ACCESS_KEY "" CACHE STRING "Speech-recognition access key")
set(SK_SETTING_SPEECH_SECRET_KEY "" CACHE STRING "Speech-recognition secret key")
set(SK_SETTING_LOG_PUBLIC_KEY "" CACHE STRING "secp256k1 public key (128 hex characters) that encrypts the log")
set(SK_SETTING_WEB_HOST "" CACHE STRING "Host of the web pages")
set(SK_SETTING_UPDATE_FEED_URL "" CACHE STRING "Update feed URL")
set(SK_SETTING_DONGLE_SOCKET "" CACHE STRING "Unix socket of a simulated dongle; empty for the USB dongle")

set(SK_BUILD_SETTINGS_TABLE "")
foreach(_name IN LISTS SK_BUILD_SETTING_NAMES)
  if(NOT DEFINED SK_SETTING_${_name})
    set(SK_SETTING_${_name} "")
  endif()
  string(REPLACE "\\" "\\\\" _value "${SK_SETTING_${_name}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(APPEND SK_BUILD_SETTINGS_TABLE "    {\"${_name}\", \"${_value}\"},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettingsValues.h.in
               ${PROJECT_BINARY_DIR}/generated/base/BuildSettingsValues.h @ONLY)
