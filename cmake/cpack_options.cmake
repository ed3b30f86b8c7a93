# Read by cpack for each generator it runs. The Debian package's and the Linux archive's
# program is stripped: its debug symbols are in marloven.debug beside the build, which the
# program names.
if(CPACK_GENERATOR STREQUAL "DEB" OR CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_STRIP_FILES ON)
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  # Installed under /usr, and one package without LICENSE (the "licence" component): the
  # package's licence is its copyright file.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified)
endif()

# A cross build's package: dpkg-shlibdeps reads the libraries of the build's sysroot, whose
# cross packages (libc6-arm64-cross) name the dependency with its architecture
# ("libc6:arm64 (>= 2.36)"); in the package itself it is the plain name.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_MARLOVEN_SYSROOT)
  set(work ${CPACK_MARLOVEN_PROGRAM}-shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps -O -l${CPACK_MARLOVEN_SYSROOT}/lib -e ${CPACK_MARLOVEN_PROGRAM}
                  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE complaint
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE ${work})
  if(failed OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps: ${complaint}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
  string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}( |,|$)" "\\1" found "${found}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${found}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
