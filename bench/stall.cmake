# A link that goes dead for a while in the middle of a save: when the window answers after it comes
# back, and in how many requests; the window-test fixture provides the world.
if(TARGET kivguifixture)
  add_executable(bench_stall ${CMAKE_CURRENT_LIST_DIR}/bench_stall.cpp)
  target_link_libraries(bench_stall PRIVATE kivguifixture)
endif()
