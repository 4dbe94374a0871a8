# The main window's loading: FormInit, FormNotice and scrolling the project grid for a member with a
# large history, against a real kivserver (the test fixture starts it).
if(TARGET kivtestsupport)
  add_executable(bench_mainwindow ${CMAKE_CURRENT_LIST_DIR}/bench_mainwindow.cpp)
  target_link_libraries(bench_mainwindow PRIVATE kivapp kivtestsupport benchmark::benchmark)
endif()
