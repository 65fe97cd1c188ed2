if(TARGET display)
  clipsmith_tool(display_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp DEPS display testsupport)
endif()
if(TARGET display_backends)
  clipsmith_tool(display_backends_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_backends_bench.cpp
    DEPS display_backends testsupport)
endif()
if(TARGET display)
  clipsmith_tool(display_codegen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_codegen_bench.cpp
    DEPS display testsupport)
  # The converter and the generator built for ARMv5TE, timed under qemu-arm by the bench.
  find_program(CLIPSMITH_ARM_CXX arm-linux-gnueabi-g++)
  set(codegen_arm_bench "")
  if(CLIPSMITH_ARM_CXX AND CLIPSMITH_QEMU_ARM)
    set(codegen_arm_bench ${CMAKE_BINARY_DIR}/bin/display_codegen_arm)
    set(codegen_arm_src ${CMAKE_CURRENT_LIST_DIR}/display_codegen_arm.cpp)
    foreach(f codemem engine frontend quad quad_kernels quad_moves quad_rgb shape side tables
            component_rows component_rows_avx2 component_rows_avx512 packed_rows packed_rows_avx2
            pixel_pack pixel_pack_avx2 pixel_pack_avx512)
      list(APPEND codegen_arm_src ${PROJECT_SOURCE_DIR}/display/convert/${f}.cpp)
    endforeach()
    foreach(f blocks constants encode generate nearest nearest_convert nearest_fetch nearest_store per_plane plan quad_blocks quad_common quad_doubling quad_yuv plane_blends plane_packed)
      list(APPEND codegen_arm_src ${PROJECT_SOURCE_DIR}/display/codegen/${f}.cpp)
    endforeach()
    add_custom_command(OUTPUT ${codegen_arm_bench}
      COMMAND ${CLIPSMITH_ARM_CXX} -static -O2 -march=armv5te -marm -std=c++20
              -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/winapi/include
              -o ${codegen_arm_bench} ${codegen_arm_src}
      DEPENDS ${codegen_arm_src}
      COMMENT "Building the converter for ARMv5TE")
    add_custom_target(display_codegen_arm ALL DEPENDS ${codegen_arm_bench})
    add_dependencies(display_codegen_bench display_codegen_arm)
  endif()
  target_compile_definitions(display_codegen_bench PRIVATE
    CLIPSMITH_CODEGEN_ARM_BENCH="${codegen_arm_bench}" CLIPSMITH_QEMU_ARM="${CLIPSMITH_QEMU_ARM}")
endif()
