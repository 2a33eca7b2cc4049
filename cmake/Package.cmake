# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: `cpack -G DEB` in the build tree (or `cmake --build
# build --target package`) packs what `cmake --install` puts under /usr. Its
# files are the install's, with the manual pages compressed and the Debian
# changelog added as Debian wants them (dist/debprep.cmake). The maintainer
# is a cache variable for whoever builds the package.
set(TANDEMO_MAINTAINER "Tandemo developers <tandemo@example.org>" CACHE STRING
  "The maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandemo)
set(CPACK_PACKAGE_VENDOR "The Tandemo developers")
set(CPACK_PACKAGE_CONTACT "${TANDEMO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy files between two computers over a serial or parallel cable")
set(CPACK_PACKAGE_DESCRIPTION "Tandemo copies files and directory trees between two computers joined by a
serial null-modem cable or a crossed parallel cable. One machine serves
(tandemo serve, or the windows as Remote); the other starts every copy
(tandemo run, or the windows as Local).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GPL-2.0-or-later: the licence's text is /usr/share/common-licenses/GPL-2 on
# Debian, named in the copyright file.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TANDEMO_MAINTAINER}")

configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.Debian.in ${PROJECT_BINARY_DIR}/dist/changelog.Debian @ONLY)
set(CPACK_TANDEMO_CHANGELOG ${PROJECT_BINARY_DIR}/dist/changelog.Debian)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/dist/debprep.cmake)
include(CPack)
