# The web build: the player as a WebAssembly module and the <marquee-player> element around it.
# Writes into MARQUEE_WEB_OUTPUT (build/web): index.html, marquee-player.js (the element, the
# module's loader and the audio worklet in one script), marquee-web.wasm, marquee-web.js (the
# module alone, as Node loads it) and marquee-player.html, everything in one file for file://.

set(MARQUEE_WEB_OUTPUT ${CMAKE_SOURCE_DIR}/build/web CACHE PATH "Where the web build is written")

# The page's C layer over the live session, with the show files and the built-in show it loads
# and the command line's reading of times and --set.
add_library(marquee_web_objects OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/web_session.cpp ${CMAKE_CURRENT_LIST_DIR}/exports.cpp
  ${SESSION_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/app/run_options.cpp
  ${CMAKE_SOURCE_DIR}/src/media/show_file.cpp
  ${CMAKE_SOURCE_DIR}/src/media/builtin_show.cpp
  ${CMAKE_SOURCE_DIR}/src/media/bundle.cpp
  ${CMAKE_SOURCE_DIR}/src/media/thumbnail.cpp
  ${DEMO_SHOW_CPP})
target_link_libraries(marquee_web_objects PUBLIC marquee_kit)

set(WEB_LINK_OPTIONS
  --no-entry -sMODULARIZE=1 -sEXPORT_NAME=createMarqueeModule -sENVIRONMENT=web,node
  -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0
  "-sEXPORTED_FUNCTIONS=['_malloc','_free']"
  "-sEXPORTED_RUNTIME_METHODS=['ccall','UTF8ToString']")

add_executable(marquee-web $<TARGET_OBJECTS:marquee_web_objects>)
target_link_libraries(marquee-web PRIVATE marquee_kit)
target_link_options(marquee-web PRIVATE ${WEB_LINK_OPTIONS})

# The same module with its wasm inside the script: the generated loader would fetch the wasm,
# which a page opened from file:// may not.
add_executable(marquee-web-single $<TARGET_OBJECTS:marquee_web_objects>)
target_link_libraries(marquee-web-single PRIVATE marquee_kit)
target_link_options(marquee-web-single PRIVATE ${WEB_LINK_OPTIONS} -sSINGLE_FILE=1)

set(WEB_SOURCES ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/marquee-player.js
                ${CMAKE_SOURCE_DIR}/web/marquee-worklet.js)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${MARQUEE_WEB_OUTPUT}/index.html ${MARQUEE_WEB_OUTPUT}/marquee-player.html
         ${MARQUEE_WEB_OUTPUT}/marquee-player.js ${MARQUEE_WEB_OUTPUT}/marquee-web.js
         ${MARQUEE_WEB_OUTPUT}/marquee-web.wasm
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/bundle-web
          --sources ${CMAKE_SOURCE_DIR}/web --module $<TARGET_FILE:marquee-web>
          --single $<TARGET_FILE:marquee-web-single> --output ${MARQUEE_WEB_OUTPUT}
  DEPENDS marquee-web marquee-web-single ${WEB_SOURCES} ${CMAKE_SOURCE_DIR}/tools/bundle-web
  COMMENT "Writing the web page to ${MARQUEE_WEB_OUTPUT}")
add_custom_target(web ALL DEPENDS ${MARQUEE_WEB_OUTPUT}/index.html)
