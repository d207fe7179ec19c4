add_executable(bench_gen_log ${CMAKE_CURRENT_LIST_DIR}/LogGenerator.cpp)
add_executable(bench_split ${CMAKE_CURRENT_LIST_DIR}/SplitBench.cpp)
target_link_libraries(bench_split PRIVATE varnbrook_engine ZLIB::ZLIB)
