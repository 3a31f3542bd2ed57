# `cpack -G DEB` in the build folder makes the Debian package of qbxflash and
# qbxsim with their manual pages and qbxflash's bash completion, installed
# under /usr. One package holds libqbxflash too, with what a program needs
# to build against it (headers, pkg-config file, CMake package): a test
# station installs one file and has the programs and the library of the same
# build.
# QBX_PACKAGE_MAINTAINER, the Maintainer field, is set in the top
# CMakeLists.txt: the manual's BUGS section names it too.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qbxflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QBX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "program the FLASH of a QBX-305 interface unit over RS-232")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "qbxflash reprograms the FLASH of a QBX-305 interface unit from a Motorola\n"
    "S-record firmware file over a serial line, in a dialogue with the operator\n"
    "at the console. It resets the unit, puts it into program mode, programs and\n"
    "verifies the firmware block by block, and offers a hex terminal for talking\n"
    "to the unit by hand. It can check and prepare firmware files beforehand and\n"
    "list the machine's serial ports.\n"
    "\n"
    "qbxsim is a simulated QBX-305 on a pseudo-terminal, with faults on demand,\n"
    "for rehearsing a run without the hardware.\n"
    "\n"
    "libqbxflash is the same programming, verifying and reading as a C++\n"
    "library for test stations, with its headers, pkg-config file and CMake\n"
    "package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QBX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binaries need, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot find: the Python the module is built for.
if(QBX_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QBX_PYTHON_DEPENDS}")
endif()
# The library's shlibs file and the ldconfig trigger for its links.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
