# What `cmake --install` puts where a Linux desktop finds it: the program,
# its menu entry, its icon in two sizes, and the licence. The component
# "window" is the Debian package varnbrook (packaging/); the plain LICENSE
# stays out of it, where the copyright file carries the licence.
include(GNUInstallDirs)

install(TARGETS varnbrook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/varnbrook.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
foreach(size 48 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/varnbrook-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME varnbrook.png COMPONENT window)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnbrook
        COMPONENT licence)
