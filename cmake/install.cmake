# What `cmake --install BUILD [--prefix PREFIX]` puts where, for any prefix (~/.local for one user).
# Everything of one version lies in one folder, <prefix>/lib/ferrowin/, so that an update replaces a
# whole version in one step:
#   lib/ferrowin/bin/ferrowin, ferrowin-exchange (the update's swap step), and ferrowin-judge when this
#   build has the judge helper;
#   lib/ferrowin/share/ferrowin/static/, the page and its files (the program looks there, beside its bin/);
#   lib/ferrowin/version, naming the version, and lib/ferrowin/update-key when the build was given
#   FERROWIN_UPDATE_KEY (without it no update is ever offered);
#   with the window component, lib/ferrowin/share/icons/, the icon at its sizes.
# The relay mailbox is a server of its own, not part of the app's version: bin/ferrowin-relay and
# share/ferrowin/relay-app/, the phone page it serves at /app/, when the build has made that folder.
# Outside the folder otherwise only what points into it: bin/ferrowin (a link), and with the window the desktop entry
# share/applications/ferrowin.desktop, whose Exec names the program inside the folder by its full path
# and whose StartupWMClass is the window's class, and links from the hicolor theme to the icons. Without
# the window the program has nothing to show when started from a menu, so no menu entry is installed.
# Included last by the top CMakeLists.txt, once every target it names exists.
include(GNUInstallDirs)

set(FERROWIN_BUNDLE lib/ferrowin)

install(TARGETS ferrowin ferrowin-exchange RUNTIME DESTINATION ${FERROWIN_BUNDLE}/bin)
if(TARGET ferrowin-judge)
  install(TARGETS ferrowin-judge RUNTIME DESTINATION ${FERROWIN_BUNDLE}/bin)
endif()
install(TARGETS ferrowin-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY $<TARGET_FILE_DIR:ferrowin>/relay-app/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ferrowin/relay-app
        OPTIONAL)

# The static folder as the build lays it out beside the program, less the icons' sources.
install(DIRECTORY $<TARGET_FILE_DIR:ferrowin>/static/ DESTINATION ${FERROWIN_BUNDLE}/share/ferrowin/static
        PATTERN icons EXCLUDE)

file(WRITE ${PROJECT_BINARY_DIR}/install/version "${PROJECT_VERSION}\n")
install(FILES ${PROJECT_BINARY_DIR}/install/version DESTINATION ${FERROWIN_BUNDLE})
if(FERROWIN_UPDATE_KEY)
  install(FILES ${FERROWIN_UPDATE_KEY_FILE} DESTINATION ${FERROWIN_BUNDLE})
endif()

# A link made relative, so the prefix can be moved or reached under another name.
function(ferrowin_link_into_bundle link target)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(folder \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link}\")")
endfunction()

ferrowin_link_into_bundle(${CMAKE_INSTALL_BINDIR}/ferrowin ../${FERROWIN_BUNDLE}/bin/ferrowin)

if(FERROWIN_WINDOW)
  # The entry is written when installing, so Exec names the prefix given to cmake --install.
  install(CODE "
    set(FERROWIN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${FERROWIN_BUNDLE}/bin\")
    set(ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/web/window/ferrowin.desktop.in\")
    set(ENTRY_OUT \"${PROJECT_BINARY_DIR}/install/ferrowin.desktop\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")")
  install(FILES ${PROJECT_BINARY_DIR}/install/ferrowin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(theme share/icons/hicolor)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${PROJECT_SOURCE_DIR}/web/static/icons/hicolor/${size}x${size}.png
            DESTINATION ${FERROWIN_BUNDLE}/${theme}/${size}x${size}/apps RENAME ferrowin.png)
    ferrowin_link_into_bundle(${theme}/${size}x${size}/apps/ferrowin.png
                              ../../../../../${FERROWIN_BUNDLE}/${theme}/${size}x${size}/apps/ferrowin.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/web/static/icons/mark.svg
          DESTINATION ${FERROWIN_BUNDLE}/${theme}/scalable/apps RENAME ferrowin.svg)
  ferrowin_link_into_bundle(${theme}/scalable/apps/ferrowin.svg
                            ../../../../../${FERROWIN_BUNDLE}/${theme}/scalable/apps/ferrowin.svg)
endif()
