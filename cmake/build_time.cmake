# The build time: shown by -v and in the start record, and the earliest time the
# network manager's NTP check takes for true (netmgrd/ntp.cpp reads it with the layout
# "%Y-%m-%dT%H:%M:%S"). A text it cannot read would turn that check off without a
# word, so the build refuses one. Also runs alone:
#   cmake -DRTU_BUILD_TIME=TEXT -P cmake/build_time.cmake
set(_bt_layout "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])$")
set(_bt_ok FALSE)
if(RTU_BUILD_TIME MATCHES "${_bt_layout}")
  # Month, day, hour, minute, second within their ranges.
  if(CMAKE_MATCH_2 GREATER_EQUAL 1 AND CMAKE_MATCH_2 LESS_EQUAL 12 AND CMAKE_MATCH_3 GREATER_EQUAL 1
     AND CMAKE_MATCH_3 LESS_EQUAL 31 AND CMAKE_MATCH_4 LESS_EQUAL 23 AND CMAKE_MATCH_5 LESS_EQUAL 59
     AND CMAKE_MATCH_6 LESS_EQUAL 59)
    set(_bt_ok TRUE)
  endif()
endif()
if(NOT _bt_ok)
  message(FATAL_ERROR "RTU_BUILD_TIME \"${RTU_BUILD_TIME}\" is not a time YYYY-MM-DDThh:mm:ss "
                      "(such as 2026-01-28T09:45:40): the NTP check that no true time comes "
                      "before the build could not read it")
endif()
