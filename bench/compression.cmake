# Speed of the gzip streams against zlib called directly.
add_executable(bench_compression ${CMAKE_CURRENT_LIST_DIR}/compression_bench.cpp)
target_link_libraries(bench_compression PRIVATE varnbrook_compression)
