# Libraries nvadm links; each command's owner adds its own.
list(APPEND nvadm_libs nv_registry nv_drives nv_kernel nv_machine nv_process nv_scm nv_fltmgr_user nv_winmsg)
