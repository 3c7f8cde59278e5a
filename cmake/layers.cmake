# The program's layers, bottom to top. A layer's files include only headers of
# their own folder and of the layers below it; kestrel_layer() checks that at
# build time, so an include that points up fails the build with the file and
# line named.
#
#   platform, res  the system underneath (windows, serial driver, files, clock)
#                  and the resources
#   core           the program's shared state: its handles, the message pump of
#                  the transfers, the live settings record
#   term           the terminal screen
#   comm           the serial port, the clock's waits, modem strings
#   settings       the settings and directory files and their dialogs
#   xfer           file transfers
#   app            start-up, the main window, the main loop, the menu
set(KESTREL_LAYERS_BELOW_core platform)
set(KESTREL_LAYERS_BELOW_term core platform)
set(KESTREL_LAYERS_BELOW_comm core platform)
set(KESTREL_LAYERS_BELOW_settings comm core platform res)
set(KESTREL_LAYERS_BELOW_xfer settings comm term core platform res)
set(KESTREL_LAYERS_BELOW_app xfer settings comm term core platform res)
set(KESTREL_LAYERS_BELOW_res platform)

# kestrel_layer(TARGET LAYER): the include check for the files of src/LAYER,
# run before TARGET is compiled.
function(kestrel_layer target layer)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.h
    ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  set(allowed ${layer} ${KESTREL_LAYERS_BELOW_${layer}})
  string(REPLACE ";" "," allowed_list "${allowed}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DALLOWED=${allowed_list}
      -DDIR=${PROJECT_SOURCE_DIR}/src/${layer} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of src/${layer}")
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()
