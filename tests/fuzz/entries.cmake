# The fuzz targets' entry functions (fuzz_runlist ... fuzz_helper) as one
# small library: the libFuzzer programs and the ordinary build's replay of
# the kept inputs both call them.
set(CORVANE_FUZZ_TARGETS runlist fixup lznt1 mount dir check bde helper)
set(CORVANE_FUZZ_ENTRY_SOURCES)
foreach(t ${CORVANE_FUZZ_TARGETS})
  list(APPEND CORVANE_FUZZ_ENTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_${t}.cpp)
endforeach()
add_library(corvanefuzzentries STATIC ${CORVANE_FUZZ_ENTRY_SOURCES})
target_include_directories(corvanefuzzentries PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(corvanefuzzentries PUBLIC ntfsengine_internal)
if(CORVANE_FUZZ_STANDALONE)
  # The fuzz build compiles only the helper's request path (message decoding
  # and the whitelist), not the whole platform library.
  set(P ${PROJECT_SOURCE_DIR}/platform)
  target_sources(corvanefuzzentries PRIVATE ${P}/xpc.cpp ${P}/peer.cpp ${P}/fd_io.cpp
                 ${PROJECT_SOURCE_DIR}/veskal/veskal_whitelist.cpp)
  target_include_directories(corvanefuzzentries PUBLIC ${P} ${PROJECT_SOURCE_DIR}/veskal)
else()
  target_link_libraries(corvanefuzzentries PUBLIC veskalrules)
endif()
