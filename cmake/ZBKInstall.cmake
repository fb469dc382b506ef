# What `cmake --install` lays out under the prefix:
#   lib/libZembrakCameraAPI.so*                 the library (SONAME, no RPATH)
#   include/ZembrakCameraAPI/                   the public headers
#   lib/cmake/ZembrakCameraAPI/                 package config, version and the imported target
#                                               ZembrakCameraAPI::ZembrakCameraAPI
#   lib/pkgconfig/ZembrakCameraAPI.pc
#   lib/python3/dist-packages/ZembrakCameraAPI  the Python package (python/CMakeLists.txt)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers an application includes: the exported classes and the types their declarations use. Every
# other header under ZembrakCameraAPI/ belongs to the library's own code and stays in the source tree.
# Each of these must compile on its own with only the installed headers at hand; PixelFormat.def is the
# list that PixelFormat.h expands, not a header of its own.
set(ZBK_PUBLIC_HEADERS
  Camera.h
  CameraInfo.h
  CameraTypes.h
  DeviceBase.h
  DeviceManager.h
  DiscoveryAckFields.h
  Error.h
  ErrorType.h
  Exception.h
  GEVCameraInfo.h
  H264Decoder.h
  H265Decoder.h
  HXSCameraInfo.h
  Handle.h
  HostControllerInfo.h
  Image.h
  ImageTypes.h
  JPEGDecoder.h
  JWDCameraInfo.h
  NetworkAdapterInfo.h
  PixelFormat.h
  PixelFormat.def
  PixelFormatUtil.h
  Statistics.h
  ThermalUtil.h
  U3VCameraInfo.h
  ZU3CameraInfo.h
  ZbkExport.h
  GenICam/CameraInterface.h
  GenICam/IBoolean.h
  GenICam/ICategory.h
  GenICam/ICommand.h
  GenICam/IEnumEntry.h
  GenICam/IEnumeration.h
  GenICam/IFloat.h
  GenICam/IInteger.h
  GenICam/IString.h
  GenICam/ITypeBase.h
  GenICam/NodeMapTypes.h)

set(ZBK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZembrakCameraAPI)
set(ZBK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(header IN LISTS ZBK_PUBLIC_HEADERS)
  get_filename_component(subdir ${header} DIRECTORY)
  install(FILES ZembrakCameraAPI/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZembrakCameraAPI/${subdir}
          COMPONENT Development)
endforeach()

install(TARGETS ZembrakCameraAPI EXPORT ZembrakCameraAPITargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(EXPORT ZembrakCameraAPITargets
  NAMESPACE ZembrakCameraAPI::
  DESTINATION ${ZBK_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZembrakCameraAPIConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZembrakCameraAPIConfig.cmake
  INSTALL_DESTINATION ${ZBK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZembrakCameraAPIConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/ZembrakCameraAPIConfig.cmake
  ${PROJECT_BINARY_DIR}/ZembrakCameraAPIConfigVersion.cmake
  DESTINATION ${ZBK_INSTALL_CMAKEDIR}
  COMPONENT Development)

# The .pc file finds the prefix from its own place, so an installed tree may be moved.
file(RELATIVE_PATH ZBK_PC_PREFIX_FROM_PCDIR /prefix/${ZBK_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" ZBK_PC_PREFIX_FROM_PCDIR "${ZBK_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZembrakCameraAPI.pc.in ${PROJECT_BINARY_DIR}/ZembrakCameraAPI.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ZembrakCameraAPI.pc DESTINATION ${ZBK_INSTALL_PKGCONFIGDIR}
        COMPONENT Development)
