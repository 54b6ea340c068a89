#pragma once

#include <optional>
#include <string>

// What every request body says about this computer: the user agent and the serial
// number. Both are read anew for each request.
class ClientIdentity {
public:
    struct Screen {
        double width = 0;  // points
        double height = 0; // points
        double scale = 1;  // device pixels per point
    };

    // "Mac|<machine>||<os version>|<screen>|<machine identifier>": six fields split at "|".
    static std::string userAgentString();
    // The primary screen when the application has one, else the no-screen form.
    static std::string screenString();
    // "<width>x<height>_Retina" (scale above 1) or "_UnRetina"; no screen is 0.0x0.0_UnRetina.
    static std::string screenString(const std::optional<Screen>& screen);
    static std::string machineIdentifier();
    // The machine's serial number: the firmware's product serial when readable, else the
    // machine id; "" when neither is.
    static std::string serialNumber();
    static std::string serialNumber(const std::string& productSerialPath, const std::string& machineIdPath);
};
