add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/bench_server.cpp ${CMAKE_CURRENT_LIST_DIR}/MemberListBench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerWritesBench.cpp ${CMAKE_CURRENT_LIST_DIR}/ServerReadsBench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PostgresReadsBench.cpp)
# kivservercore renders the point query exactly as the server sends it, for the libpq comparison.
target_include_directories(bench_server PRIVATE ${PROJECT_SOURCE_DIR}/tests/server)
target_link_libraries(bench_server PRIVATE kivprotocol kivtestsupport kivclient kivservercore PkgConfig::PQ Qt6::Core Qt6::Network)

add_executable(bench_dispatch ${CMAKE_CURRENT_LIST_DIR}/bench_dispatch.cpp)
target_link_libraries(bench_dispatch PRIVATE kivprotocol kivservercore kivtestsupport Qt6::Core)

add_executable(bench_login_attack ${CMAKE_CURRENT_LIST_DIR}/bench_login_attack.cpp)
target_link_libraries(bench_login_attack PRIVATE kivprotocol kivtestsupport Qt6::Core)

add_executable(bench_member_lists ${CMAKE_CURRENT_LIST_DIR}/bench_member_lists.cpp ${CMAKE_CURRENT_LIST_DIR}/MemberListBench.cpp)
target_include_directories(bench_member_lists PRIVATE ${PROJECT_SOURCE_DIR}/tests/server)
target_link_libraries(bench_member_lists PRIVATE kivprotocol kivtestsupport kivclient kivservercore PkgConfig::PQ Qt6::Core Qt6::Network)
