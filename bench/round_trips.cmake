# Requests, bytes and time of each window action over a simulated distant link (a counting relay that
# holds every frame back), against a real kivserver; the window-test fixture provides the world.
if(TARGET kivguifixture)
  add_executable(bench_round_trips ${CMAKE_CURRENT_LIST_DIR}/bench_round_trips.cpp)
  target_link_libraries(bench_round_trips PRIVATE kivguifixture)
endif()
