# velsa_embed_resources(<target> NAME file [NAME file ...])
# Compiles each file into <target> as a byte array registered under NAME, so that
# velsa::platform::findResource(NAME) finds it (names are matched without regard to case).
function(velsa_embed_resources target)
    set(args ${ARGN})
    list(LENGTH args n)
    math(EXPR odd "${n} % 2")
    if(n EQUAL 0 OR odd)
        message(FATAL_ERROR "velsa_embed_resources: expected NAME file pairs")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
    set(cmd_args)
    set(deps)
    while(args)
        list(POP_FRONT args name file)
        list(APPEND cmd_args "${name}=${file}")
        list(APPEND deps "${file}")
    endwhile()
    get_property(embed GLOBAL PROPERTY VELSA_EMBED_COMMAND)
    get_property(embed_deps GLOBAL PROPERTY VELSA_EMBED_DEPENDS)
    add_custom_command(OUTPUT ${out}
        COMMAND ${embed} ${out} ${cmd_args}
        DEPENDS ${embed_deps} ${deps}
        COMMENT "Embedding resources into ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
    target_link_libraries(${target} PRIVATE velsa_platform)
endfunction()
