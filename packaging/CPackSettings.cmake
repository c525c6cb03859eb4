# The Debian package: cpack -G DEB in the build folder. Dependencies come from dpkg-shlibdeps; the shlibs file and
# the ldconfig trigger come from the library's SONAME.
set(CPACK_PACKAGE_NAME zvcam)
set(CPACK_PACKAGE_VENDOR "ZvCam")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SDK for GigE Vision and USB3 machine-vision cameras")
set(CPACK_PACKAGE_DESCRIPTION "libZvCamApi, a C interface that finds, configures and streams GigE Vision and USB3
cameras through GenICam node maps, with the zvcam command-line tool, the zvcamsim camera simulator, the
header, CMake and pkg-config files, an example program, the Python package zvcam, a udev rule for USB3
camera access and a sysctl setting for the stream socket's receive buffer.")
set(CPACK_PACKAGE_CONTACT "ZvCam SDK maintainers <sdk@zvcam.example.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # debug information stays in the build tree
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The Python package needs NumPy; the library and tools do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pil")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
  ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
