# Two tests of the include graph: the sources include no header of a folder above their own (and
# no product file includes testsupport/), and that check refuses what it should in small trees.
add_test(NAME IncludeGraph.Sources
         COMMAND ${CMAKE_COMMAND} -DQM_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P
                 ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeGraph.cmake)
add_test(NAME IncludeGraph.Check
         COMMAND ${CMAKE_COMMAND} -DQM_WORK_DIR=${PROJECT_BINARY_DIR}/include_graph_check -P
                 ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeGraphTest.cmake)
set_tests_properties(IncludeGraph.Sources IncludeGraph.Check PROPERTIES LABELS graph)
