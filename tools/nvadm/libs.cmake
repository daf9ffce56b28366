# Libraries nvadm links; each command's owner adds its own.
list(APPEND nvadm_libs)
list(APPEND nvadm_libs nv_registry)
list(APPEND nvadm_libs nv_drives)
list(APPEND nvadm_libs nv_kernel)
list(APPEND nvadm_libs nv_machine nv_process)
