# The feed's case that keeps 3840x2160 at 30 frames a second runs with no
# other test beside it: it moves 45 MB a frame through three processes and
# fails when any of them stalls for a frame interval, as it did beside other
# tests, whose Wine programs share the prefix's one server. Included by ctest
# once the feed's cases are discovered (see tests/CMakeLists.txt).
set_tests_properties(feed.FeedTest.FourKAtThirtyThroughTheSharedInputArrivesWholeAndAtTheRate
  PROPERTIES RUN_SERIAL TRUE)
