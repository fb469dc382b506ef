# The simulated camera family of tests/camera and the simulated data stream under it, compiled once for
# every program that links them: several test programs and the Python tests' stand-in library
# (tests/pysim, also built for the benchmarks without the tests). Their symbols stay hidden, as the
# stand-in library exports only what the real one does.
include_guard(GLOBAL)
add_library(zbk_test_sim_stream OBJECT ${PROJECT_SOURCE_DIR}/tests/gentl/sim/SimDataStream.cpp)
add_library(zbk_test_camera_sim OBJECT ${PROJECT_SOURCE_DIR}/tests/camera/CameraSim.cpp)
foreach(objects IN ITEMS zbk_test_sim_stream zbk_test_camera_sim)
  target_link_libraries(${objects} PUBLIC zbk_core)
  set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endforeach()
