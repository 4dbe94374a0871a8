add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/bench_server.cpp)
target_link_libraries(bench_server PRIVATE kivprotocol kivtestsupport Qt6::Core Qt6::Network)
