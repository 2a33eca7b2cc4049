# SPDX-License-Identifier: GPL-2.0-or-later
# The hardening a Debian package's programs are built with (dpkg-buildflags'
# defaults): fortified C library calls where the compiler optimises, a stack
# protector, and a relocation table made read-only at start-up. Left out for
# the fuzz targets, whose sanitizers want the plain calls.
option(TANDEMO_HARDENING "Build with the hardening flags of Debian's packages" ON)
if(TANDEMO_HARDENING AND NOT TANDEMO_FUZZ)
  set(_optimised "$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>")
  add_compile_options("$<${_optimised}:-U_FORTIFY_SOURCE>" "$<${_optimised}:-D_FORTIFY_SOURCE=2>")
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
