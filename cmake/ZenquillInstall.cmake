# What `cmake --install` gives applications: the libraries, the public
# headers of the exported interfaces under include/zenquill, a CMake package
# (find_package(zenquill), one zenquill:: target per library) and a
# pkg-config file. Both descriptions locate the prefix from where they are
# installed, so a copy installed with --prefix anywhere works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_VERSION 0.1.0)
set(ZQ_INSTALL_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/zenquill)
set(ZQ_INSTALL_CMAKE ${CMAKE_INSTALL_LIBDIR}/cmake/zenquill)

# Libraries in link order of their dependencies: each one finds the ones it
# needs beside itself.
set(ZQ_INSTALL_LIBRARIES zqplatform zqmfx zenquilldevice zenquillcore captionparse captionpaint captionoverlay)
foreach(lib ${ZQ_INSTALL_LIBRARIES})
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
# Libraries the system loads at run time install beside the others; their
# layers name them here.
get_property(ZQ_RUNTIME_MODULES GLOBAL PROPERTY ZQ_RUNTIME_MODULES)
foreach(lib ${ZQ_RUNTIME_MODULES})
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()

# Public headers: the exported C interfaces, the module interfaces and the
# records they carry, and the platform headers they stand on.
install(FILES
  ${ZQ_ROOT}/core/stream/ZQStream.h
  ${ZQ_ROOT}/core/stream/ColorFormat.h
  ${ZQ_ROOT}/core/stream/EncodedFrame.h
  ${ZQ_ROOT}/core/stream/VoIPFramework.h
  ${ZQ_ROOT}/core/stream/BaseModules.h
  ${ZQ_ROOT}/core/stream/DShowModules.h
  ${ZQ_ROOT}/core/mp4recovery/MP4Interface.h
  ${ZQ_ROOT}/captions/include/CaptionRecords.h
  ${ZQ_ROOT}/captions/decoder/CaptionParse.h
  ${ZQ_ROOT}/captions/render/CaptionPaint.h
  ${ZQ_ROOT}/captions/filter/CaptionOverlay.h
  DESTINATION ${ZQ_INSTALL_INCLUDE})
install(DIRECTORY ${ZQ_ROOT}/platform/include/zqplatform DESTINATION ${ZQ_INSTALL_INCLUDE}
        FILES_MATCHING PATTERN "*.h")

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zenquillConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zenquillConfig.cmake
  INSTALL_DESTINATION ${ZQ_INSTALL_CMAKE}
  PATH_VARS CMAKE_INSTALL_LIBDIR ZQ_INSTALL_INCLUDE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zenquillConfigVersion.cmake
  VERSION ${ZQ_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zenquillConfig.cmake ${CMAKE_BINARY_DIR}/zenquillConfigVersion.cmake
        DESTINATION ${ZQ_INSTALL_CMAKE})

file(RELATIVE_PATH ZQ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZQ_PC_TO_PREFIX "${ZQ_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zenquill.pc.in ${CMAKE_BINARY_DIR}/zenquill.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zenquill.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
