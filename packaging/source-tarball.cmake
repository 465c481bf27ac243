# Run by cpack after it has packed the source tarball: packs the staged
# folder maze-VERSION/ again in place with GNU tar, members in name order,
# owned by root, the same modes whatever the umask, and stamped with
# SOURCE_DATE_EPOCH, so that one commit gives the same bytes anywhere.
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one source tarball, CPack made: ${CPACK_PACKAGE_FILES}")
endif()
execute_process(
  COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
          --mode=u+rw,go+r,go-w --mtime=@$ENV{SOURCE_DATE_EPOCH}
          -C ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME}
  COMMAND xz -9 --threads=1
  OUTPUT_FILE ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
