# embed_file(TARGET SYMBOL FILE): compiles FILE into TARGET as
#   extern const uint8_t SYMBOL[]; extern const int32_t SYMBOL_size;
# regenerated whenever FILE changes.
function(embed_file target symbol file)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
                -P "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
        DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
        COMMENT "Embedding ${file} as ${symbol}"
        VERBATIM)
    target_sources(${target} PRIVATE "${out}")
endfunction()
