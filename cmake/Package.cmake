# The manual pages, the bash completion and the Debian package.
#
# The pages are made from the program's own --help texts after every build
# of the program (brevora(1), brevora-CMD(1)) and from docs/project-format.md
# (brevora-project(5)); the completion from its option tables. The package
# (scripts/package, `cpack -G DEB` in the build folder) holds the program,
# its resources, the examples, the pages, the completion and the copyright
# file, installed under /usr; its Depends are computed from the shared
# libraries the program uses (dpkg-shlibdeps).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
string(TIMESTAMP BREVORA_DOC_DATE "%Y-%m-%d" UTC)
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
set(man_stamp ${doc_dir}/man.stamp)
add_custom_command(OUTPUT ${man_stamp} ${doc_dir}/brevora.bash
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${doc_dir}/man
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}/man
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/manpages.py commands
          $<TARGET_FILE:brevora> ${doc_dir}/man ${PROJECT_VERSION} ${BREVORA_DOC_DATE}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/manpages.py markdown
          ${PROJECT_SOURCE_DIR}/docs/project-format.md ${doc_dir}/man/brevora-project.5
          brevora-project 5 ${PROJECT_VERSION} ${BREVORA_DOC_DATE}
          "the project files brevora reads and writes"
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/completion.py
          $<TARGET_FILE:brevora> ${doc_dir}/brevora.bash
  COMMAND ${CMAKE_COMMAND} -E touch ${man_stamp}
  DEPENDS brevora ${PROJECT_SOURCE_DIR}/cmake/manpages.py ${PROJECT_SOURCE_DIR}/cmake/completion.py
          ${PROJECT_SOURCE_DIR}/docs/project-format.md
  COMMENT "Manual pages and bash completion"
  VERBATIM)
add_custom_target(brevora_docs ALL DEPENDS ${man_stamp})

# What the package holds beyond the program and its resources (app/): the
# pages compressed as Debian wants them, the completion, the examples
# without the output of runs made in them, the copyright file and a
# changelog.
set(pkg_dir ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${pkg_dir})
file(WRITE ${pkg_dir}/changelog
  "brevora (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Brevora ${PROJECT_VERSION}.\n\n"
  " -- Halvane <brevora@halvane.invalid>  Sat, 19 Dec 2026 00:00:00 +0000\n")
install(CODE "
  file(GLOB pages \"${doc_dir}/man/*.[15]\")
  foreach(page IN LISTS pages)
    get_filename_component(name \${page} NAME)
    string(REGEX REPLACE \".*\\\\.\" \"\" section \${name})
    set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man\${section}\")
    file(MAKE_DIRECTORY \${dest})
    execute_process(COMMAND gzip -9n -c \${page} OUTPUT_FILE \${dest}/\${name}.gz)
  endforeach()
  set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/brevora\")
  file(MAKE_DIRECTORY \${doc})
  execute_process(COMMAND gzip -9n -c \"${pkg_dir}/changelog\" OUTPUT_FILE \${doc}/changelog.gz)
")
install(FILES ${doc_dir}/brevora.bash DESTINATION share/bash-completion/completions RENAME brevora)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION share/doc/brevora)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/brevora/examples
  PATTERN "Brevora" EXCLUDE
  PATTERN "*.partial" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Halvane)
set(CPACK_PACKAGE_CONTACT "Halvane <brevora@halvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "variable-data merge engine for laid-out documents")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Brevora fills laid-out documents (serial letters, tickets, labels, badges)\n"
  "with the records of a data file (delimited text, workbooks, SQLite and\n"
  "PostgreSQL) and writes one print-ready PDF or a merged document.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs the commands start: qrencode for QR codes, unzip for workbooks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qrencode, unzip, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
# Only the program's install rules: no library of the build is installed.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Brevora;ALL;/")
# Installing (and packing) does not build everything first: scripts/package
# builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
