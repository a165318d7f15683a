# Installs the build into a temporary prefix and builds a small application
# against that copy twice, through the CMake package and through pkg-config;
# runs both, and compiles every installed header on its own.
#   -DBUILD_DIR -DWORK_DIR -DAPP_DIR -DCXX -DGENERATOR -DSANITIZE
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

# Every installed header compiles on its own.
file(GLOB headers RELATIVE ${prefix}/include/zenquill ${prefix}/include/zenquill/*.h
     ${prefix}/include/zenquill/zqplatform/*.h)
list(LENGTH headers count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} headers installed")
endif()
foreach(h ${headers})
  file(WRITE ${WORK_DIR}/one.cpp "#include \"${h}\"\n")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I${prefix}/include/zenquill ${WORK_DIR}/one.cpp)
endforeach()

# Through the CMake package, with nothing of the source tree in sight.
run(${CMAKE_COMMAND} -S ${APP_DIR} -B ${WORK_DIR}/app -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/app)
run(${CMAKE_COMMAND} -E env ZQSIM_DEVICES=default ${WORK_DIR}/app/user_app)
if(NOT run_output MATCHES "user_app: ok")
  message(FATAL_ERROR "CMake-built application: ${run_output}")
endif()

# Through pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                        ${PKG_CONFIG} --cflags --libs zenquill
                OUTPUT_VARIABLE pc RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know zenquill")
endif()
separate_arguments(pc UNIX_COMMAND "${pc}")
separate_arguments(flag_list UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${flag_list} ${APP_DIR}/user_app.cpp -o ${WORK_DIR}/user_app_pc ${pc}
    -Wl,-rpath,${prefix}/lib -pthread)
run(${CMAKE_COMMAND} -E env ZQSIM_DEVICES=default ${WORK_DIR}/user_app_pc)
if(NOT run_output MATCHES "user_app: ok")
  message(FATAL_ERROR "pkg-config-built application: ${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed SDK: ${count} headers compile alone; both applications ran")
