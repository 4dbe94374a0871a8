# The main window at 100,000 and 1,000,000 rows and the notice board at 500,000 notices, against a
# real kivserver; kivservercore seeds the rows straight into its database.
if(TARGET kivtestsupport)
  add_executable(bench_window_scale ${CMAKE_CURRENT_LIST_DIR}/bench_window_scale.cpp)
  target_link_libraries(bench_window_scale PRIVATE kivapp kivtestsupport kivservercore)
endif()
