# PELLORIN_SANITIZE builds every target of the project (core, the Qt parts, the tests)
# with AddressSanitizer and UndefinedBehaviorSanitizer. The flags are set for the whole
# directory tree, not per target, so a target added later gets them without a change
# here. Any report ends the process (-fno-sanitize-recover), so a test that triggers
# one fails. scripts/sanitize builds and runs the tests this way in build-asan/.
option(PELLORIN_SANITIZE "Build everything with AddressSanitizer and UBSan" OFF)

if(PELLORIN_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    message(FATAL_ERROR "PELLORIN_SANITIZE needs gcc or clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
