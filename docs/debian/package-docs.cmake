# Run by CPack on the staged tree of the Debian package, before it packs it.
#
# Debian wants manual pages and the changelog compressed with gzip at its
# best compression and without a time stamp (gzip -9n); a plain install
# keeps the pages uncompressed. The changelog of a native package (a version
# without a Debian revision) is share/doc/<package>/changelog.gz.
#
# CPack sets CPACK_TEMPORARY_INSTALL_DIRECTORY to the staged tree and passes
# the CPACK_DYREX_* variables of docs/CMakeLists.txt.

find_program(DYREX_GZIP gzip REQUIRED)

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${staged}")
  message(FATAL_ERROR "The staged package tree ${staged} does not exist.")
endif()

# Compresses FILE in place to FILE.gz, readable by all and writable by its
# owner only, whatever the umask of the checkout; a failure ends the
# packaging.
function(dyrex_gzip file)
  execute_process(COMMAND "${DYREX_GZIP}" -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${file} failed: ${rc}.")
  endif()
  file(CHMOD "${file}.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(GLOB pages "${staged}/${CPACK_DYREX_MANDIR}/man*/*.[1-9]")
foreach(page IN LISTS pages)
  dyrex_gzip("${page}")
endforeach()

set(docdir "${staged}/${CPACK_DYREX_DOCDIR}")
file(MAKE_DIRECTORY "${docdir}")
file(COPY_FILE "${CPACK_DYREX_CHANGELOG}" "${docdir}/changelog")
dyrex_gzip("${docdir}/changelog")

# The settings of the service belong in /etc, outside the package's prefix.
set(etc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc")
if(IS_DIRECTORY "${staged}/${CPACK_DYREX_SYSCONFDIR}" AND NOT EXISTS "${etc}")
  file(RENAME "${staged}/${CPACK_DYREX_SYSCONFDIR}" "${etc}")
endif()
