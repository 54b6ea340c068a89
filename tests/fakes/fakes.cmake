# Libraries the fakes need; they speak the real protocols over loopback.
find_package(Qt6 REQUIRED COMPONENTS Network WebSockets)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(sk_fakes PUBLIC sk_base sk_foundation Qt6::Network Qt6::WebSockets OpenSSL::Crypto)
# Tests start the simulated dongle as a program to unplug it by killing it.
if(TARGET sonquill-dongle-sim)
  add_dependencies(sk_fakes sonquill-dongle-sim)
  target_compile_definitions(sk_fakes PUBLIC SK_DONGLE_SIM_PATH="$<TARGET_FILE:sonquill-dongle-sim>")
endif()
# The simulated dongle's audio is encoded with the application's own codec.
target_link_libraries(sk_fakes PUBLIC sk_device)
# The secret service of the tests' own speaks D-Bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(sk_fakes PUBLIC Qt6::DBus)
