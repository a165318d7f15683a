# Pictures of the GDI+ stand-in: PNG through libpng, JPEG through TurboJPEG.
find_package(PNG REQUIRED)
find_library(ZQ_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
find_path(ZQ_TURBOJPEG_INCLUDE turbojpeg.h REQUIRED)
target_include_directories(zqplatform PRIVATE ${ZQ_TURBOJPEG_INCLUDE})
target_link_libraries(zqplatform PRIVATE PNG::PNG ${ZQ_TURBOJPEG_LIBRARY})
# Text outlines of the GDI+ stand-in: FreeType glyphs, faces found by fontconfig.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZQ_GDIPLUS_TEXT REQUIRED IMPORTED_TARGET freetype2 fontconfig)
target_link_libraries(zqplatform PRIVATE PkgConfig::ZQ_GDIPLUS_TEXT)
