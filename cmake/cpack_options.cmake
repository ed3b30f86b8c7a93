# Read by cpack for each generator it runs: the package's and the archive's binary is stripped
# (its debug symbols are in marloven.debug beside the build, which the binary names).
set(CPACK_STRIP_FILES ON)
