# Read by cpack for each generator it runs. The package's and the archive's program is
# stripped: its debug symbols are in marloven.debug beside the build, which the program names.
set(CPACK_STRIP_FILES ON)
if(CPACK_GENERATOR STREQUAL "DEB")
  # Installed under /usr, and one package without LICENSE (the "licence" component): the
  # package's licence is its copyright file.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified)
endif()
