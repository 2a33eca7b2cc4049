# SPDX-License-Identifier: GPL-2.0-or-later
# Run by CPack in its staging tree before it packs (CPACK_PRE_BUILD_SCRIPTS),
# for what Debian asks of a package and a plain install does not need: the
# manual pages compressed and the Debian changelog as changelog.gz in the
# documents' directory (both gzip -9n), the programs without the sections
# the strip leaves.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER _pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(p ${_pages})
  execute_process(COMMAND ${GZIP} -9nf ${p} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE _copyright "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/tandemo/copyright")
foreach(c ${_copyright})
  get_filename_component(d ${c} DIRECTORY)
  execute_process(COMMAND ${GZIP} -9nc ${CPACK_TANDEMO_CHANGELOG} OUTPUT_FILE ${d}/changelog.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The programs without the compiler's .comment and .note sections, which
# CPack's strip leaves.
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE _files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(f ${_files})
  file(READ ${f} _magic LIMIT 4 HEX)
  if(_magic STREQUAL "7f454c46")
    execute_process(COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note ${f}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
