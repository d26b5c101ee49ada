# k317_embed_fpga_image(TARGET target)
# Embeds the receiver's FPGA image as resource RT_RCDATA 100 of the module that `target` builds
# (an executable or a shared library), where the USB transport finds it at power-on. The image
# is the deterministic stand-in of platform/fpga, written once per build tree at build time.
function(k317_embed_fpga_image)
    cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
    set(image ${PROJECT_BINARY_DIR}/fpga/k317_fpga_image.bin)
    if(NOT TARGET k317_fpga_image)
        add_executable(k317_fpga_image_generator
                       ${PROJECT_SOURCE_DIR}/platform/fpga/generate_fpga_image.cpp)
        target_include_directories(k317_fpga_image_generator PRIVATE ${PROJECT_SOURCE_DIR})
        add_custom_command(
            OUTPUT ${image}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/fpga
            COMMAND k317_fpga_image_generator ${image}
            DEPENDS k317_fpga_image_generator
            COMMENT "Generating the FPGA image")
        add_custom_target(k317_fpga_image DEPENDS ${image})
    endif()
    k317_embed_resource(TARGET ${ARG_TARGET} ID 100 FILE ${image} DEPENDS k317_fpga_image)
endfunction()
