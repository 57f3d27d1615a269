# The version of the build, written once: the number is project()'s
# (CMakeLists.txt), the date of that version is set here. From them come
#   version/version.h    the texts the programs print (target dyrex_version);
#   DYREX_VERSION_TEXT   "0.96 of 28 Jul 99": the usage and banner lines;
#   DYREX_MANUAL_DATE    "22 December 2026": the title line of the manual
#                        pages, the day the build was configured (or the day
#                        SOURCE_DATE_EPOCH gives, for a reproducible build).
# The Debian package, its changelog and the Windows archive take
# PROJECT_VERSION itself.

set(DYREX_VERSION_DATE 1999-07-28) # year, month, day of this version

string(REGEX MATCH "^([0-9][0-9]([0-9][0-9]))-([0-9][0-9])-([0-9][0-9])$" dyrex_date "${DYREX_VERSION_DATE}")
if(NOT dyrex_date)
  message(FATAL_ERROR "DYREX_VERSION_DATE ${DYREX_VERSION_DATE} is not a date YYYY-MM-DD.")
endif()
set(dyrex_year ${CMAKE_MATCH_1})
set(dyrex_yy ${CMAKE_MATCH_2})
math(EXPR dyrex_month "${CMAKE_MATCH_3} - 1")
math(EXPR dyrex_day "${CMAKE_MATCH_4}")
set(dyrex_months January February March April May June July August September October November December)
list(GET dyrex_months ${dyrex_month} dyrex_month_name)
string(SUBSTRING ${dyrex_month_name} 0 3 dyrex_month_short)

set(DYREX_VERSION_TEXT "${PROJECT_VERSION} of ${dyrex_day} ${dyrex_month_short} ${dyrex_yy}")
string(TIMESTAMP dyrex_build_date "%d %B %Y" UTC)
string(REGEX REPLACE "^0" "" DYREX_MANUAL_DATE "${dyrex_build_date}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/version/version.h @ONLY)
add_library(dyrex_version INTERFACE)
target_include_directories(dyrex_version INTERFACE ${PROJECT_BINARY_DIR}/version)
