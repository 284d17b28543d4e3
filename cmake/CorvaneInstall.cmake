# Where `cmake --install` and the Debian package put things: a Debian greeter's places under the
# /usr prefix, and the system's fixed paths as they stand, whatever the prefix.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

# The fixed paths that the code uses as its defaults.
set(CORVANE_MESSAGES_DIR /opt/ostra/corvane/locale)
set(CORVANE_PKCS11_MODULES_DIR /opt/ostra/corvane/lib)
set(CORVANE_STATE_DIR /var/corvane)

# The account LightDM runs its greeters as; it owns the state directory.
set(CORVANE_GREETER_ACCOUNT lightdm)
