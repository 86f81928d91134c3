# Readers in worker processes: the wire format, the worker's service and the
# parent's reader. The worker's executable is app/worker.
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/remote_wire.cc
  ${CMAKE_CURRENT_LIST_DIR}/pixel_area.cc
  ${CMAKE_CURRENT_LIST_DIR}/reader_results.cc
  ${CMAKE_CURRENT_LIST_DIR}/reader_server.cc
  ${CMAKE_CURRENT_LIST_DIR}/remote_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/worker_process.cc)
