# Libraries nvadm links; each command's owner adds its own. A library joins once its module
# is in the tree.
foreach(lib nv_registry nv_drives nv_kernel nv_machine nv_process nv_scm nv_fltmgr_user)
  if(TARGET ${lib})
    list(APPEND nvadm_libs ${lib})
  endif()
endforeach()
