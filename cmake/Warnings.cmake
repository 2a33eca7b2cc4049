# SPDX-License-Identifier: GPL-2.0-or-later
# The one list of warning flags, applied to every target of the project through
# the interface library tandemo_warnings.
add_library(tandemo_warnings INTERFACE)
target_compile_options(tandemo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
target_include_directories(tandemo_warnings INTERFACE ${PROJECT_SOURCE_DIR})
