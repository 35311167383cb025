# What keeps the build's processor time down (see bench/README.md, "Build
# and CI"): the tests' sanitized build optimised at -O1 with line tables
# only (-g1), the QML view modules built there without the sanitizers and
# their QML compiled to bytecode only, one file a module, the test
# programs' own code unoptimised and without UBSan, and lld as the
# linker when it is installed, and the test programs without Qt linked as
# fixed-address programs. Precompiled headers were measured
# and cost more than they saved (instrumented, with debugging information);
# unity builds of the test programs do not compile, as their files define
# helpers of the same names in their own anonymous namespaces.

# The sanitized build: the sanitizers' reports need the file and line of
# every frame, which line tables give; full debugging information and -O2
# cost a third more compilation. Flags set on the command line are kept.
if(CORVANE_SANITIZE)
  foreach(lang C CXX)
    if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
      set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    endif()
  endforeach()
endif()

# lld links the large test programs and the application several times
# faster than the default linker.
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld CORVANE_LINKS_WITH_LLD)
  if(CORVANE_LINKS_WITH_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The QML view modules (their compiled QML, type registrations and plugins)
# may go without the sanitizers: their C++ is generated from QML, costs the
# most to compile instrumented, and the engine, the tool, the extension and
# the application's core keep them. Called once every target is defined.
option(CORVANE_SANITIZE_VIEWS "Also build the QML view modules with the sanitizers" OFF)
function(corvane_views_without_sanitizers)
  if(NOT CORVANE_SANITIZE OR CORVANE_SANITIZE_VIEWS OR NOT TARGET CorvanePro)
    return()
  endif()
  set(dirs Foundation Drives ToolPanes VaultPanes Tools Shell CopyPanes)
  foreach(dir ${dirs})
    set(path ${CMAKE_SOURCE_DIR}/CorvanePro/ui/${dir})
    if(NOT IS_DIRECTORY ${path})
      continue()
    endif()
    get_property(targets DIRECTORY ${path} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${t} PRIVATE -fno-sanitize=all)
      endif()
    endforeach()
  endforeach()
  # the application's own windows, compiled from QML
  if(TARGET CorvanePro)
    get_target_property(sources CorvanePro SOURCES)
    list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
    if(sources)
      set_source_files_properties(${sources} TARGET_DIRECTORY CorvanePro PROPERTIES COMPILE_OPTIONS -fno-sanitize=all)
    endif()
  endif()
endfunction()

# The QML compiled ahead of time: qmlcachegen writes one C++ file per QML
# file, and each costs the compiler about 2.5 s for the one Qt header it
# includes, which was a fifth of the sanitized build. There, the QML is
# compiled to bytecode only (the engine runs it as it runs any QML it has
# no C++ for; the views run there only under test), and each view module's
# files are compiled together, one header for all. The optimised build
# keeps the C++. -DCORVANE_QML_TO_CPP=ON builds the sanitized one so too.
option(CORVANE_QML_TO_CPP "Compile the QML to C++ in the sanitized build too" OFF)
function(corvane_qml_bytecode_only)
  if(NOT CORVANE_SANITIZE OR CORVANE_QML_TO_CPP OR NOT TARGET CorvanePro)
    return()
  endif()
  set(queue ${CMAKE_SOURCE_DIR}/CorvanePro/ui)
  while(queue)
    list(POP_FRONT queue dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND queue ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(uri ${t} QT_QML_MODULE_URI)
      if(NOT uri)
        continue()
      endif()
      set_property(TARGET ${t} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
      # the module libraries' compiled QML in one file each (the program's
      # own carries options of its own, which keep a file out of it)
      get_target_property(type ${t} TYPE)
      get_target_property(sources ${t} SOURCES)
      list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/.*_qml\\.cpp$")
      if(sources AND NOT type STREQUAL "EXECUTABLE")
        set_source_files_properties(${sources} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP qmlcache)
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      endif()
    endforeach()
  endwhile()
endfunction()

# The test programs' own code (the folders under tests/ and the in-memory
# twins of the application's services) is about half of the sanitized
# build. It is built unoptimised and without UBSan: AddressSanitizer stays,
# so the engine's and the application's reads and writes past a buffer a
# test owns, on the stack as on the heap, are still reported, and the
# programs link the sanitizers' runtime and the instrumented libraries as
# before. The libraries under test keep both sanitizers and -O1.
# -DCORVANE_SANITIZE_TEST_CODE=ON builds the test code as the rest.
option(CORVANE_SANITIZE_TEST_CODE "Build the tests' own code optimised with both sanitizers" OFF)
function(corvane_test_code_light)
  if(NOT CORVANE_SANITIZE OR CORVANE_SANITIZE_TEST_CODE)
    return()
  endif()
  # the folders added to the build, so that a folder left out (no tests,
  # no Qt) is skipped
  set(added)
  set(queue ${CMAKE_SOURCE_DIR})
  while(queue)
    list(POP_FRONT queue dir)
    list(APPEND added ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND queue ${subdirs})
  endwhile()
  foreach(dir tests tests/support tests/CorvanePro/qml platform/app/twins CorvanePro/core/twins)
    set(path ${CMAKE_SOURCE_DIR}/${dir})
    if(NOT path IN_LIST added)
      continue()
    endif()
    get_property(targets DIRECTORY ${path} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${t} PRIVATE -O0 -fno-sanitize=undefined)
      endif()
    endforeach()
  endforeach()
endfunction()

# A sanitized test program linked position-independent (the compilers'
# default) spends a third of its start, about 0.2 s of processor time, in
# the dynamic loader relocating it, and ctest starts one process per test.
# The test programs that do not use Qt are linked at a fixed address
# instead (-no-pie; their objects stay position-independent). Programs
# that use Qt keep the default: Qt is built to be linked by
# position-independent programs only (its functions' and metaobjects'
# addresses must be the library's own).
if(CORVANE_SANITIZE)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -no-pie CORVANE_LINKS_WITHOUT_PIE)
endif()
function(corvane_test_program_without_pie target)
  if(CORVANE_SANITIZE AND CORVANE_LINKS_WITHOUT_PIE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()
