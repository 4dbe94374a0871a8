# Exporting the main window's task grid of 100,000 rows to .xlsx and .csv, against a real kivserver;
# kivservercore seeds the rows straight into its database.
if(TARGET kivtestsupport)
  add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/bench_export.cpp)
  target_link_libraries(bench_export PRIVATE kivapp kivreport kivtestsupport kivservercore)
endif()
