find_package(LibArchive REQUIRED)
target_sources(sources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/archive_factory.cc
  ${CMAKE_CURRENT_LIST_DIR}/archive_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/archive_names.cc
  ${CMAKE_CURRENT_LIST_DIR}/archive_outline.cc
  ${CMAKE_CURRENT_LIST_DIR}/parked_entries.cc
)
target_link_libraries(sources PRIVATE LibArchive::LibArchive)
