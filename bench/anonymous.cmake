add_executable(bench_anonymous_load ${CMAKE_CURRENT_LIST_DIR}/bench_anonymous_load.cpp)
# kivservercore for the server's default bounds (the largest request before a login).
target_link_libraries(bench_anonymous_load PRIVATE kivprotocol kivtestsupport kivservercore Qt6::Core)
