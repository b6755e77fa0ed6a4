# Include folders. Sources spell every header of the project from the source root
# ("ftp/server.h"), yet the root is on no target's include path: each library gets two
# folders in the build tree that hold links to its headers under that same spelling,
#   include/public/<name>/<folder>/<header>   its PUBLIC_HEADERS, on the path of every target
#                                             that links it
#   include/private/<name>/<folder>/<header>  all of its headers (posix/ and win32/ too), on
#                                             the path of its own sources only
# so that including another library's internal header fails to compile. A test reaches a
# library's internals by naming it: quay_test_private(<target> <library>...).
set(QUAY_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

function(quay_link_headers dest folder headers)
  foreach(h ${headers})
    get_filename_component(d ${dest}/${folder}/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${d})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${h} ${dest}/${folder}/${h} SYMBOLIC)
  endforeach()
endfunction()

# quay_headers(<target> <library name> [PUBLIC_HEADERS <header>...])
# Puts the headers of the calling folder on <target>'s include paths as described above. PUBLIC_HEADERS are relative to the folder ("server.h", "win32/winsock.h");
# a public header's own includes must be public too. Without PUBLIC_HEADERS every header is
# public, with a warning, so that a new library builds at once but is asked to choose.
function(quay_headers target name)
  cmake_parse_arguments(H "" "" "PUBLIC_HEADERS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB all RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.h ${dir}/posix/*.h ${dir}/win32/*.h)
  if(NOT H_PUBLIC_HEADERS)
    if(all)
      message(WARNING "quay_headers(${name}): no PUBLIC_HEADERS listed, so every header of "
                      "${folder}/ is public; list the ones other targets may include")
    endif()
    set(H_PUBLIC_HEADERS ${all})
  endif()
  foreach(h ${H_PUBLIC_HEADERS})
    if(NOT h IN_LIST all)
      message(FATAL_ERROR "quay_headers(${name}): public header ${folder}/${h} does not exist")
    endif()
    # What a public header includes from its own folder is public too, or every target that
    # includes it fails to compile.
    file(STRINGS ${dir}/${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${folder}/")
    foreach(line ${lines})
      string(REGEX REPLACE ".*\"${folder}/([^\"]+)\".*" "\\1" inc "${line}")
      if(inc IN_LIST all AND NOT inc IN_LIST H_PUBLIC_HEADERS)
        message(FATAL_ERROR "quay_headers(${name}): public header ${folder}/${h} includes "
                            "${folder}/${inc}, which is not in PUBLIC_HEADERS")
      endif()
    endforeach()
  endforeach()

  set(public ${QUAY_INCLUDE_ROOT}/public/${name})
  set(private ${QUAY_INCLUDE_ROOT}/private/${name})
  # Rebuilt on each configure, so a header taken off the public list is gone from it.
  file(REMOVE_RECURSE ${public} ${private})
  file(MAKE_DIRECTORY ${public} ${private})
  quay_link_headers(${public} ${folder} "${H_PUBLIC_HEADERS}")
  quay_link_headers(${private} ${folder} "${all}")

  set_property(TARGET ${target} PROPERTY QUAY_PRIVATE_INCLUDE_DIR ${private})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${public})
  else()
    target_include_directories(${target} INTERFACE ${public} PRIVATE ${private})
  endif()
endfunction()

# quay_test_private(<target> <library>...): <target> (a test, fuzz harness or benchmark)
# may include every header of each library, not only its public ones.
function(quay_test_private target)
  foreach(lib ${ARGN})
    get_target_property(dir quay_${lib} QUAY_PRIVATE_INCLUDE_DIR)
    if(NOT dir)
      message(FATAL_ERROR "quay_test_private(${target}): quay_${lib} has no include folders")
    endif()
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()

# quay_library(<name> [PUBLIC_HEADERS ...] [LIBS ...] [PUBLIC_LIBS ...] [EXCLUDE ...]): a
# library target quay_<name> (alias quay::<name>) built from every .cpp in the calling
# folder, plus posix/*.cpp on POSIX systems (win32/*.cpp on Windows). New files are picked up
# on the next build. PUBLIC_HEADERS are what other targets may include (see quay_headers).
function(quay_library name)
  cmake_parse_arguments(L "" "" "LIBS;PUBLIC_LIBS;EXCLUDE;PUBLIC_HEADERS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
  else()
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  endif()
  list(APPEND srcs ${os_srcs})
  foreach(ex ${L_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX ".*/${ex}$")
  endforeach()
  if(srcs)
    add_library(quay_${name} STATIC ${srcs})
    target_link_libraries(quay_${name} PRIVATE ${L_LIBS} PUBLIC ${L_PUBLIC_LIBS})
  else()
    add_library(quay_${name} INTERFACE)
    target_link_libraries(quay_${name} INTERFACE ${L_LIBS} ${L_PUBLIC_LIBS})
  endif()
  quay_headers(quay_${name} ${name} PUBLIC_HEADERS ${L_PUBLIC_HEADERS})
  add_library(quay::${name} ALIAS quay_${name})
endfunction()
