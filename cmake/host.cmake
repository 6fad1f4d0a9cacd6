# The host tree: the core's unit tests against a recording fake, and the
# end-to-end tests that run the Windows image under Wine.
enable_testing()
find_package(GTest REQUIRED)
add_subdirectory(tests)
