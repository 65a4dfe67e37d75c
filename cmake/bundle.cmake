# The build lays out the application bundle the way the app's paths assume:
# Morvaleq.app/Contents/{MacOS,Frameworks,Resources,Library/LaunchServices}.
set(MORVALEQ_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Morvaleq.app")
set(MORVALEQ_CONTENTS_DIR "${MORVALEQ_BUNDLE_DIR}/Contents")
set(MORVALEQ_MACOS_DIR "${MORVALEQ_CONTENTS_DIR}/MacOS")
set(MORVALEQ_FRAMEWORKS_DIR "${MORVALEQ_CONTENTS_DIR}/Frameworks")
set(MORVALEQ_RESOURCES_DIR "${MORVALEQ_CONTENTS_DIR}/Resources")
set(MORVALEQ_LAUNCHSERVICES_DIR "${MORVALEQ_CONTENTS_DIR}/Library/LaunchServices")
file(MAKE_DIRECTORY "${MORVALEQ_MACOS_DIR}" "${MORVALEQ_FRAMEWORKS_DIR}" "${MORVALEQ_RESOURCES_DIR}"
     "${MORVALEQ_LAUNCHSERVICES_DIR}")

configure_file("${CMAKE_SOURCE_DIR}/host/Info.plist.in" "${MORVALEQ_CONTENTS_DIR}/Info.plist" @ONLY)

# Puts a shared library into the bundle's Frameworks folder; libraries there find each other.
# Calls inside the library bind to its own functions when it is linked, so
# that loading it resolves only what it takes from other libraries, and its
# relative relocations are packed (a few words in place of 24 bytes each,
# which the loader reads and applies at every start).
function(morvaleq_framework target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${MORVALEQ_FRAMEWORKS_DIR}"
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions" "LINKER:-z,pack-relative-relocs")
endfunction()

# Registers the "morvaleq" URL scheme with the desktop: links open Morvaleq,
# which hands them to a running instance.
configure_file("${CMAKE_SOURCE_DIR}/host/morvaleq.desktop.in" "${MORVALEQ_RESOURCES_DIR}/morvaleq.desktop" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/assets/images/icon.png" "${MORVALEQ_RESOURCES_DIR}/app_icon.png" COPYONLY)
