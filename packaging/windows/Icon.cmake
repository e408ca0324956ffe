# The program's icon in the Windows edition, which has no Qt Svg: rendered
# from the SVG at build time to PNGs, built into the program as resources
# for its windows, and to an ICO (pelnor.ico in the build's top folder) that
# windres puts into the executable and the installer shows.
find_program(PELNOR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(PELNOR_IMAGEMAGICK_CONVERT convert REQUIRED)

function(pelnor_windows_icon resource_target exe_target)
  set(svg ${CMAKE_SOURCE_DIR}/packaging/org.orvik.Pelnor.svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${dir}/org.orvik.Pelnor-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${PELNOR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(ico ${CMAKE_BINARY_DIR}/pelnor.ico)
  add_custom_command(OUTPUT ${ico} COMMAND ${PELNOR_IMAGEMAGICK_CONVERT} ${pngs} ${ico} DEPENDS ${pngs} VERBATIM)
  qt_add_resources(${resource_target} pelnor_icon PREFIX /icons BASE ${dir} FILES ${pngs})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/pelnor.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "1 ICON \"${ico}\"\n")
  target_sources(${exe_target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
endfunction()
