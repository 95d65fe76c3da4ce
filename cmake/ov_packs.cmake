# The three packs beside the executable, assembled from manifest fragments that content tools
# register anywhere in the tree:
#   ov_pack_fragment(PACK game|music|ui_screens MANIFEST <abs path> TARGET <custom target> [FIRST])
# The fragment's FILE paths are relative to its own folder. Assets are activated in pack order, a
# few each frame: FIRST puts a fragment ahead of the others, for what the first screens wait for
# (the intro film's pictures, the UI's atlas, font and shaders). ov_packs_assemble(), called once after
# every subdirectory, joins each pack's fragments into one manifest, runs "ovpack build" and
# "ovpack check", and makes the packs part of "all". A pack nobody contributes to is still
# written, empty but valid, so mounting it is harmless.
set(OV_PACK_NAMES game music ui_screens)

function(ov_pack_fragment)
  cmake_parse_arguments(F "FIRST" "PACK;MANIFEST;TARGET" "" ${ARGN})
  if(NOT F_PACK IN_LIST OV_PACK_NAMES)
    message(FATAL_ERROR "ov_pack_fragment: unknown pack '${F_PACK}' (game, music or ui_screens)")
  endif()
  if(NOT IS_ABSOLUTE "${F_MANIFEST}" OR NOT F_TARGET)
    message(FATAL_ERROR "ov_pack_fragment: needs an absolute MANIFEST and a TARGET")
  endif()
  if(F_FIRST)
    set_property(GLOBAL APPEND PROPERTY OV_PACK_FIRST_FRAGMENTS_${F_PACK} "${F_MANIFEST}")
  else()
    set_property(GLOBAL APPEND PROPERTY OV_PACK_FRAGMENTS_${F_PACK} "${F_MANIFEST}")
  endif()
  set_property(GLOBAL APPEND PROPERTY OV_PACK_TARGETS_${F_PACK} "${F_TARGET}")
endfunction()

function(ov_packs_assemble)
  set(out_dir ${PROJECT_BINARY_DIR}/bin/assets)
  set(work ${PROJECT_BINARY_DIR}/content/packs)
  file(MAKE_DIRECTORY ${out_dir} ${work})
  set(all_packs)
  foreach(pack IN LISTS OV_PACK_NAMES)
    get_property(first GLOBAL PROPERTY OV_PACK_FIRST_FRAGMENTS_${pack})
    get_property(rest GLOBAL PROPERTY OV_PACK_FRAGMENTS_${pack})
    get_property(targets GLOBAL PROPERTY OV_PACK_TARGETS_${pack})
    # Each group sorted, so the pack does not depend on the order directories were added in.
    foreach(group first rest)
      if(${group})
        list(REMOVE_DUPLICATES ${group})
        list(SORT ${group})
      endif()
    endforeach()
    if(first AND rest)
      list(REMOVE_ITEM rest ${first})
    endif()
    set(fragments ${first} ${rest})
    string(REPLACE ";" "|" fragment_arg "${fragments}")
    set(manifest ${work}/${pack}.manifest)
    set(pack_file ${out_dir}/${pack}.ovpack)
    add_custom_command(
      OUTPUT ${pack_file}
      COMMAND ${CMAKE_COMMAND} "-DOUT=${manifest}" "-DFRAGMENTS=${fragment_arg}"
              -P ${PROJECT_SOURCE_DIR}/cmake/ov_pack_concat.cmake
      COMMAND $<TARGET_FILE:ovpack> build ${manifest} ${pack_file}.tmp
      COMMAND $<TARGET_FILE:ovpack> check ${pack_file}.tmp
      COMMAND ${CMAKE_COMMAND} -E rename ${pack_file}.tmp ${pack_file}
      DEPENDS ovpack ${fragments} ${PROJECT_SOURCE_DIR}/cmake/ov_pack_concat.cmake
      COMMENT "Packing assets/${pack}.ovpack"
      VERBATIM)
    add_custom_target(pack_${pack} ALL DEPENDS ${pack_file})
    if(targets)
      add_dependencies(pack_${pack} ${targets})
    endif()
    list(APPEND all_packs pack_${pack})
  endforeach()
  add_custom_target(packs DEPENDS ${all_packs})
endfunction()
