# Builds web page assets (HTML, JavaScript, CSS) into a program as string constants.
#
# tobrin_embed_assets(<target> NAMESPACE <ns> FILES <file>...) generates
# <target>_assets.h/.cpp in the build tree: <ns>::assets(), a table of
# tobrin::web::PageAsset {path, content type, body} that the page server looks up by request
# path. The files are copied verbatim into raw string literals; no framework, no run-time
# file access. The target links tobrin_web.
set(TOBRIN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_run.cmake)

function(tobrin_embed_assets target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${out_dir}/${target}_assets.h)
  set(source ${out_dir}/${target}_assets.cpp)
  set(inputs)
  foreach(f ${ARG_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND inputs ${abs})
  endforeach()
  string(REPLACE ";" "|" inputs_arg "${inputs}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DNAMESPACE=${ARG_NAMESPACE} -DHEADER=${header} -DSOURCE=${source}
            "-DINPUTS=${inputs_arg}" -P ${TOBRIN_EMBED_SCRIPT}
    DEPENDS ${inputs} ${TOBRIN_EMBED_SCRIPT}
    COMMENT "Embedding web assets of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
