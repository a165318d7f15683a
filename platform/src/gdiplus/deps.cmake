# Pictures of the GDI+ stand-in: PNG through libpng, JPEG through TurboJPEG.
find_package(PNG REQUIRED)
find_library(ZQ_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
find_path(ZQ_TURBOJPEG_INCLUDE turbojpeg.h REQUIRED)
target_include_directories(zqplatform PRIVATE ${ZQ_TURBOJPEG_INCLUDE})
target_link_libraries(zqplatform PRIVATE PNG::PNG ${ZQ_TURBOJPEG_LIBRARY})
# Text: FreeType draws the glyphs, fontconfig finds the font file.
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZQ_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(zqplatform PRIVATE Freetype::Freetype PkgConfig::ZQ_FONTCONFIG)
