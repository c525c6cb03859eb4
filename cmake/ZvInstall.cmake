# What `cmake --install` lays out, and the Debian package made from it (cpack -G DEB):
#   lib/                libZvCamApi.so.2.1.1.0, libZvCamApi.so.2 (SONAME), libZvCamApi.so (development link)
#   lib/cmake/ZvCamApi  find_package(ZvCamApi 2.1) -> ZvCamApi::ZvCamApi;   lib/pkgconfig/zvcamapi.pc
#   include/zvcam/      ZvCamApi.h
#   bin/                zvcam, zvcamsim (and zvusbsim where it is built)
#   share/zvcam/        the default configuration ZvSdkConfig.json and the USB3 description folder ZvUsb3Xml/
#   share/doc/zvcam/examples/zvexample/   the example program with its CMakeLists.txt and Makefile
#   lib/udev/rules.d, lib/sysctl.d        USB3 camera access, the stream socket's receive buffer limit
#   lib/python3/dist-packages/zvcam       the Python package (Debian's module path; pip installs it elsewhere)
# Every path is relative to the prefix, and the package files find each other relative to their own location, so an
# install tree works wherever it is put (a DESTDIR, a scratch prefix, an unpacked package).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZvCamApi)
set(ZV_INSTALL_SHAREDIR ${CMAKE_INSTALL_DATADIR}/zvcam)
set(ZV_INSTALL_EXAMPLEDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zvcam/examples/zvexample)

# The library finds its installed default configuration from its own location: strip the library folder, add the
# data folder.
target_compile_definitions(zv_tools PRIVATE ZV_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
  ZV_INSTALL_CONFIG="${ZV_INSTALL_SHAREDIR}/ZvSdkConfig.json")

# ---- library, header, CMake package, pkg-config
install(TARGETS ZvCamApi EXPORT ZvCamApiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zvcam)
install(FILES ${PROJECT_SOURCE_DIR}/include/zvcam/ZvCamApi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zvcam)
install(EXPORT ZvCamApiTargets NAMESPACE ZvCamApi:: DESTINATION ${ZV_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/ZvCamApiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/ZvCamApiConfig.cmake INSTALL_DESTINATION ${ZV_INSTALL_CMAKEDIR})
# 2.x stays compatible with 2.1; a new major version changes the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/ZvCamApiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ZvCamApiConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/ZvCamApiConfigVersion.cmake DESTINATION ${ZV_INSTALL_CMAKEDIR})

file(RELATIVE_PATH ZV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZV_PC_TO_PREFIX "${ZV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/zvcamapi.pc.in ${PROJECT_BINARY_DIR}/packaging/zvcamapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zvcamapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- programs
install(TARGETS zvcam zvcamsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zvusbsim)
  install(TARGETS zvusbsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET FeatureXmlViewer)
  # The program itself is installed by its own CMakeLists.txt.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/FeatureXmlViewer.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
endif()

# ---- data: default configuration (its relative paths are relative to its own folder) and the USB3 descriptions
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ZvSdkConfig.json DESTINATION ${ZV_INSTALL_SHAREDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/ZvUsb3Xml)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/ZvUsb3Xml/ DESTINATION ${ZV_INSTALL_SHAREDIR}/ZvUsb3Xml)
else()
  install(DIRECTORY DESTINATION ${ZV_INSTALL_SHAREDIR}/ZvUsb3Xml)
endif()

# ---- the example program's source, buildable on its own against the installed SDK
install(FILES ${PROJECT_SOURCE_DIR}/Apps/zvexample/zvexample.c ${PROJECT_SOURCE_DIR}/Apps/zvexample/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/Apps/zvexample/Makefile DESTINATION ${ZV_INSTALL_EXAMPLEDIR})

# ---- system integration: USB3 camera access and the stream socket's receive buffer limit
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-zvcam.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-zvcam.conf DESTINATION lib/sysctl.d)

# ---- the Python package (pure Python over the C interface)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/zvcam DESTINATION lib/python3/dist-packages
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

include(${PROJECT_SOURCE_DIR}/packaging/CPackSettings.cmake)
