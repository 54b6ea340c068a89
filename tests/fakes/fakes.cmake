# Libraries the fakes need; they speak the real protocols over loopback.
find_package(Qt6 REQUIRED COMPONENTS Network WebSockets)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(sk_fakes PUBLIC sk_base sk_foundation Qt6::Network Qt6::WebSockets OpenSSL::Crypto)
