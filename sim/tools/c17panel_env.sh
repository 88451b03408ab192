# Stand-in for the device's environment script: its functions only record that they ran.
set_dhcp() { /opt/qsim/bin/set_dhcp "$@"; }
