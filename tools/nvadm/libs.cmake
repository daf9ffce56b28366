# Libraries nvadm links; each command's owner adds its own.
list(APPEND nvadm_libs)
