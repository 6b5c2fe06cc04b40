# What `cmake --install BUILD [--prefix PREFIX]` puts where, for any prefix (~/.local for one user):
#   bin/ferrowin, and bin/ferrowin-judge when this build has the judge helper;
#   bin/ferrowin-relay, the relay mailbox, and share/ferrowin/relay-app/, the phone page it serves at
#   /app/, when the build has made that folder;
#   share/ferrowin/static/, the page and its files (the program looks there, beside its bin/);
#   with the window component: share/applications/ferrowin.desktop, whose Exec names the installed
#   program by its full path and whose StartupWMClass is the window's class, and the icon in the
#   hicolor theme at its sizes. Without the window the program has nothing to show when started from a
#   menu, so no menu entry is installed.
# Included last by the top CMakeLists.txt, once every target it names exists.
include(GNUInstallDirs)

install(TARGETS ferrowin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ferrowin-judge)
  install(TARGETS ferrowin-judge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS ferrowin-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY $<TARGET_FILE_DIR:ferrowin>/relay-app/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ferrowin/relay-app
        OPTIONAL)

# The static folder as the build lays it out beside the program, less the icons' sources.
install(DIRECTORY $<TARGET_FILE_DIR:ferrowin>/static/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ferrowin/static
        PATTERN icons EXCLUDE)

if(FERROWIN_WINDOW)
  # The entry is written when installing, so Exec names the prefix given to cmake --install.
  install(CODE "
    set(FERROWIN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/web/window/ferrowin.desktop.in\")
    set(ENTRY_OUT \"${PROJECT_BINARY_DIR}/install/ferrowin.desktop\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")")
  install(FILES ${PROJECT_BINARY_DIR}/install/ferrowin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${PROJECT_SOURCE_DIR}/web/static/icons/hicolor/${size}x${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ferrowin.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/web/static/icons/mark.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ferrowin.svg)
endif()
