# The timer's idle cost: processor time used while a timer waits between events.
add_executable(bench_timer ${CMAKE_CURRENT_LIST_DIR}/bench_timer.cpp)
target_link_libraries(bench_timer PRIVATE kivtimer benchmark::benchmark)
