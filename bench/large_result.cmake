add_executable(bench_large_result ${CMAKE_CURRENT_LIST_DIR}/bench_large_result.cpp)
# kivservercore seeds the projects in one transaction and runs the raw SELECT in process.
target_link_libraries(bench_large_result PRIVATE kivprotocol kivclient kivtestsupport kivservercore Qt6::Core Qt6::Network)
