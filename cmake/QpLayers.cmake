# Include paths that follow the layers. Every include in the tree is written
# from the source root ("engine/job/globals.h", "toolkit/rfc822_parser.h"),
# so the source root on an include path would let a file reach any folder.
# Instead each folder a target may reach has a view in the build: a folder
# that holds only a link to it at its place in the tree
# (<build>/include-views/engine_services/engine/services -> the source's
# engine/services). A target puts on its include path the views of its own
# folder and, through the libraries it links, those of the layers below it;
# an include of any other folder is not found and fails to compile.
#
#   qp_include_folders(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
#
# PUBLIC for what the layers above may include (base/, platform/, the
# services, the toolkit, the connector kit); PRIVATE for a folder only the
# target itself reaches (the engine's folders in libqpcom.so). include/ is
# qp_boundary's and needs no view. scripts/check-layers checks the same
# rules over the sources, tests/ and fuzz/ folders included.
function(qp_include_folders target scope)
  foreach(folder ${ARGN})
    string(REPLACE "/" "_" name ${folder})
    set(view ${CMAKE_BINARY_DIR}/include-views/${name})
    if(NOT IS_SYMLINK ${view}/${folder})
      get_filename_component(parent ${view}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${view})
  endforeach()
endfunction()
