add_executable(bench_push ${CMAKE_CURRENT_LIST_DIR}/bench_push.cpp)
target_link_libraries(bench_push PRIVATE kivprotocol kivtestsupport Qt6::Core)
