# veltra_add_library(<subsystem> <sources>...): the static library veltra_<subsystem> of the
# folder src/<subsystem>. Every library includes the headers of the others as
# "<subsystem>/<file>.h" and is built with the project's warnings; the folder's CMakeLists.txt
# then names the subsystems (and outside libraries) it links, and it includes only those.
function(veltra_add_library subsystem)
  add_library(veltra_${subsystem} STATIC ${ARGN})
  target_include_directories(veltra_${subsystem} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(veltra_${subsystem} PUBLIC veltra_warnings Threads::Threads)
endfunction()

# veltra_link_subsystem(<target> <libraries>...): links a test or benchmark program with the
# library of the subsystem whose folder defines it (veltra_<folder>, once that exists) and with
# the given libraries: the subsystems it draws on beyond the one it exercises.
function(veltra_link_subsystem target)
  get_filename_component(subsystem "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(TARGET veltra_${subsystem})
    target_link_libraries(${target} PRIVATE veltra_${subsystem})
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()
