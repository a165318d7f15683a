# Window pictures are written as PNG for a person to look at.
find_package(PNG REQUIRED)
target_link_libraries(zqplatform PRIVATE PNG::PNG)
