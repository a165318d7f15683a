# Snapshots are written as JPEG through TurboJPEG.
pkg_check_modules(ZQ_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(zq_stream PUBLIC PkgConfig::ZQ_TURBOJPEG)
